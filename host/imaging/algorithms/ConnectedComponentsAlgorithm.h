#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/ImageSetAlgorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	/// Connected components of thresholded images, per frame and channel: two-pass labelling of the rows'
	/// foreground runs with a union-find over runs (chunks of rows in parallel, then their borders). Foreground
	/// is where the intensity exceeds the threshold; pixels connect through faces (4 neighbours in a plane, 6 in
	/// a volume). ITK's filter takes 55 to 90 times a copy of a 256³ map with millions of components, this
	/// labelling a few times.
	/// Components are ranked by size, largest first, ties by their first pixel in memory order; those smaller
	/// than minComponentSize or larger than maxComponentSize are dropped (a negative limit is none), and of the
	/// rest the first maxNumberComponents are kept (negative: all).
	///
	/// Output, one frame per input frame: with outputComponentIndices off, the input's pixel type holding the
	/// input's stored values on kept components and 0 elsewhere; with it on, unsigned 32-bit images holding
	/// the rank (1 = largest kept) of each pixel's component and 0 elsewhere.
	class ConnectedComponentsAlgorithm : public ImageSetAlgorithm
	{
	public:
		explicit ConnectedComponentsAlgorithm(const SharedImageSet* input = nullptr);
		~ConnectedComponentsAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void setInput(const SharedImageSet* input) { m_input = input; }
		const SharedImageSet* input() const { return m_input; }

		/// Status IncompatibleInput without input frames; Canceled when the progress was canceled.
		void compute() override;

		Parameter<float> p_threshold{"threshold", 0.5f, this};
		Parameter<int> p_minComponentSize{"minComponentSize", -1, this};
		Parameter<int> p_maxComponentSize{"maxComponentSize", -1, this};
		Parameter<int> p_maxNumberComponents{"maxNumberComponents", -1, this};
		Parameter<bool> p_outputComponentIndices{"outputComponentIndices", false, this};

		struct Workspace;

	private:
		const SharedImageSet* m_input;
		std::unique_ptr<Workspace> m_workspace;
	};
} // namespace Quorvane
