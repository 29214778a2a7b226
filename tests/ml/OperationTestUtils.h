#pragma once

#include "DataModelTestUtils.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/BoundingBoxSet.h"
#include "ml/DataItem.h"
#include "ml/InvertibleOperation.h"
#include "ml/KeypointSet.h"
#include "ml/Operation.h"
#include "ml/OperationFactory.h"
#include "ml/elements/DataElement.h"
#include "ml/operations/InverseOperation.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quorvane::ML::TestSupport
{
	/// Adds "offset" to every pixel of images and vectors (bytes, saturating) and to the x of every keypoint;
	/// counts the calls per kind. Can be told to throw.
	class AddOperation : public InvertibleOperation
	{
	public:
		explicit AddOperation(ProcessingPolicy policy = ProcessingPolicy::EverythingButLabels)
		    : InvertibleOperation("AddOperation", policy)
		{
		}

		using Operation::process;

		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
		{
			++imageCalls;
			if (p_throw.value())
				throw std::runtime_error("add failed");
			shift(*images);
			return images;
		}
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override
		{
			++vectorCalls;
			shift(*vectors);
			return vectors;
		}
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override
		{
			++pointCalls;
			for (auto& frame : points->points)
				for (auto& channel : frame)
					for (auto& p : channel)
						p.x() += p_offset.value();
			return points;
		}

		/// Undone by the same operation with the opposite offset, on the same kind of fields.
		Specs getInverseSpecsImpl() const override
		{
			Specs specs;
			specs.name = "TestAdd";
			specs.properties.setParam("offset", -p_offset.value());
			specs.properties.setParam("processing_policy", static_cast<int>(processingPolicy()));
			return specs;
		}

		void shift(SharedImageSet& set) const
		{
			for (int f = 0; f < set.size(); ++f)
			{
				auto* px = pixels(set, f);
				for (uint64_t i = 0; i < set.get(f)->descriptor().numberOfElements(); ++i)
					px[i] = static_cast<uint8_t>(std::clamp(int(px[i]) + p_offset.value(), 0, 255));
			}
		}

		OperationParameter<int> p_offset{"offset", 1, this, ParamRequired::No, "old_offset"};
		OperationParameter<bool> p_throw{"throw", false, this};
		mutable int imageCalls = 0;
		mutable int vectorCalls = 0;
		mutable int pointCalls = 0;
	};

	/// Registers the test operations once, in a factory of their own ("TestOperationFactory"), with "Inverse"
	/// unless the plug-in's own factory has it already.
	inline void registerTestOperations()
	{
		static const bool done = []
		{
			OperationFactory& factory = *getSubOperationFactory("TestOperationFactory");
			registerOperation<AddOperation>(factory, "TestAdd");
			if (!getCppOperationFactory()->hasType("Inverse"))
				registerOperation<InverseOperation>(factory, "Inverse");
			return true;
		}();
		(void)done;
	}

	/// A 4×4 image item with "image" and, when asked, a target-tagged "label".
	inline DataItem makeItem(bool withLabel = true)
	{
		DataItem item;
		item.set("image", makeSet(1, 4, 4));
		if (withLabel)
		{
			item.set("label", makeSet(1, 4, 4));
			item.get("label")->tagAsTarget();
		}
		return item;
	}

	inline int countOf(const Log::CapturingSink& sink, const std::string& text, int level)
	{
		int n = 0;
		for (const auto& e : sink.entries())
			if (e.level == level && e.message.find(text) != std::string::npos)
				++n;
		return n;
	}
} // namespace Quorvane::ML::TestSupport
