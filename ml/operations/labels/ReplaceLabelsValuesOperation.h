#pragma once

#include "ml/Operation.h"

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class ReplaceValuesAlgorithm;
}

namespace Quorvane::ML
{
	/// Rewrites the values of label maps in place (registered as "ReplaceLabelsValues"): value "old_values"[k]
	/// becomes "new_values"[k]; with "default_value", values in no pair become that value. The label data
	/// component follows when "update_labelsdatacomponent" is on. Vectors are treated like images.
	///
	/// The lists must have the same length, an old value listed twice must become the same value both times, and
	/// every value must fit the pixel type of every frame (unsigned 8 or 16 bits); all is checked before anything
	/// changes.
	class ReplaceLabelsValuesOperation : public Operation
	{
	public:
		ReplaceLabelsValuesOperation(std::vector<int> oldValues = {}, std::vector<int> newValues = {}, bool updateLabelsDataComponent = true,
		                             std::optional<int> defaultValue = std::nullopt);
		~ReplaceLabelsValuesOperation() override;

		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		/// The algorithm that replaces the values, for inspection.
		const ReplaceValuesAlgorithm& algorithm() const { return *m_algorithm; }

		OperationParameter<std::vector<int>> p_oldValues{"old_values", {}, this, ParamRequired::Yes};
		OperationParameter<std::vector<int>> p_newValues{"new_values", {}, this, ParamRequired::Yes};
		OperationParameter<std::optional<int>> p_defaultValue{"default_value", std::nullopt, this, ParamRequired::No};
		OperationParameter<bool> p_updateLabelsDataComponent{"update_labelsdatacomponent", true, this, ParamRequired::No};

	private:
		/// Hands the current lists and default to the algorithm.
		void handValuesOver() const;

		std::unique_ptr<ReplaceValuesAlgorithm> m_algorithm;
		/// Set when a list or the default changed since they were last handed to the algorithm.
		mutable bool m_valuesChanged = false;
	};
} // namespace Quorvane::ML
