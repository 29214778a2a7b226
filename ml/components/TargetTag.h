#pragma once

#include "host/imaging/DataComponent.h"

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// Marks host data as a target (ground truth) rather than an input. Has no state of its own.
	class TargetTag : public DataComponent<TargetTag>
	{
	public:
		void configure(const Properties*) override {}
		void configuration(Properties*) const override {}
		std::string id() const override { return "TargetTag"; }
		bool equals(const DataComponentBase&) const override { return true; }
	};

	/// Whether the set carries a TargetTag.
	bool isTarget(const SharedImageSet& images);
	/// Adds a TargetTag unless the set has one.
	void tagAsTarget(SharedImageSet& images);
	void untagAsTarget(SharedImageSet& images);
} // namespace Quorvane::ML
