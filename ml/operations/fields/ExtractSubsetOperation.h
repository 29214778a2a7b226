#pragma once

#include "ml/Operation.h"

#include <memory>
#include <vector>

namespace Quorvane::ML
{
	/// Keeps the frames at the listed indices, in list order, of every selected field (registered as
	/// "ExtractSubset"). Image and vector frames are shared with the input, not copied, and may repeat; boxes
	/// and keypoints take each frame at most once. The list is checked against every selected field before
	/// any field changes.
	class ExtractSubsetOperation : public Operation
	{
	public:
		explicit ExtractSubsetOperation(std::vector<int> subset = {0});

		using Operation::process;
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;

		/// The frames of a box or keypoint element at the indices, in order, as a new element.
		static std::shared_ptr<DataElement> extractSubset(std::shared_ptr<DataElement> element, const std::vector<int>& indices);

		OperationParameter<std::vector<int>> p_subset;

	private:
		/// Throws the operation's error when the indices do not suit an element of `frames` frames.
		void checkIndices(int frames, bool repeatable, const char* what) const;
		/// The listed frames of a box or keypoint set, with the set's components.
		template <typename Element, typename Set> std::shared_ptr<Set> framesOf(const std::shared_ptr<Set>& set, const char* what) const;
	};
} // namespace Quorvane::ML
