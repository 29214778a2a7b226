#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	class MachineLearningModel;

	/// Inserts synthesised slices between the slices of a volume, a 2-D image or a collection of 2-D images: every
	/// slice is cut into patches, an encoder model turns each patch into a latent image, the latent images of the
	/// same patch in neighbouring slices are blended linearly to make the inserted ones, and a decoder model turns
	/// every latent image back into a patch; the patches of each output slice are put back together and the slices
	/// stacked into one volume, its slice spacing divided by the number of inserted slices plus one.
	///
	/// Not in the algorithm menu: created through its constructor or createCompatible. Every failure, an exception of
	/// an operation or a model included, is logged and ends the run with status Error; the status is Unknown only
	/// while compute runs.
	class ModalitySynthesisAlgorithm : public Algorithm
	{
	public:
		explicit ModalitySynthesisAlgorithm(SharedImageSet* input);
		~ModalitySynthesisAlgorithm() override;

		/// Exactly one datum that is a volume, a single 2-D image or a collection of 2-D images.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// Takes a volume, a single image or a collection of images; anything else is refused (false, logged) and the
		/// earlier input stays.
		bool setInput(SharedImageSet* input);

		/// Status Success with a new output; IncompatibleInput without input; Canceled when the progress was
		/// canceled; Error otherwise. Only a successful run replaces the output.
		void compute() override;
		/// The output of the last successful run, handed over.
		OwningDataList takeOutput() override;

		const MachineLearningModel* encoder() const { return m_encoder.get(); }
		const MachineLearningModel* decoder() const { return m_decoder.get(); }

		/// Slices inserted between two neighbouring slices; negative: inferred from the spacing of a volume.
		Parameter<int> p_numInterpolations{"numInterpolations", -1, this};
		Parameter<std::string> p_encoderConfigPath{"encoderConfigPath", "", this};
		Parameter<std::string> p_decoderConfigPath{"decoderConfigPath", "", this};

	private:
		/// The steps of compute; false after logging why and setting the status.
		bool synthesise();
		/// The number of slices to insert, logging how it was inferred when it was.
		int interpolationCount(const SharedImageSet& work) const;

		SharedImageSet* m_input = nullptr;
		std::unique_ptr<SharedImageSet> m_output;
		std::unique_ptr<MachineLearningModel> m_encoder;
		std::unique_ptr<MachineLearningModel> m_decoder;
	};
} // namespace Quorvane::ML
