#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <fstream>
#include <string>

namespace Quorvane
{
	template <typename T> class TypedImage;

	/// Writes simple descriptors of the frames of an unsigned 8-bit image set into two text files, for tools
	/// outside the system: "<OutTxtPath>_feat.txt" holds one line per frame ("Mode" 0: the raw values, 1: a
	/// 256-bin histogram, 2: four 64-bin histograms of the image quarters), "<OutTxtPath>_prop.txt" the running
	/// number and the frame's entries of the set's "CombinedProperties". Both files get a line for exactly the
	/// same frames: those of the first frame's size and channels, in memory, of unsigned 8-bit pixels.
	/// Every number is followed by one space. Not registered: code creates it directly.
	class ExtractImageDescriptorsAlgorithm : public Algorithm
	{
	public:
		explicit ExtractImageDescriptorsAlgorithm(SharedImageSet* input);
		~ExtractImageDescriptorsAlgorithm() override;

		/// Exactly one entry, an image set whose first frame is unsigned 8-bit.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Status Success after writing both files; Error (logged) when a file cannot be opened, InvalidParameters
		/// for an unknown mode (nothing written).
		void compute() override;

		/// The feature line of one frame.
		virtual void writeDescriptor(const TypedImage<unsigned char>* image, std::ofstream& out);

		void writeWholeImage(const TypedImage<unsigned char>* image, std::ofstream& out);
		void writeWholeHistogram(const TypedImage<unsigned char>* image, std::ofstream& out);
		void writePartialHistograms(const TypedImage<unsigned char>* image, std::ofstream& out);
		/// The property line of frame `index`, numbered `line`.
		void writeProperties(int index, int line, std::ofstream& out);

		Parameter<std::string> p_outTxtPath{"OutTxtPath", "C:\\imagesDesc", this};
		Parameter<int> p_mode{"Mode", 0, this};

	private:
		SharedImageSet* m_input;
		/// The first frame's descriptor: frames of other sizes or channels are left out.
		ImageDescriptor m_reference;
	};
} // namespace Quorvane
