#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// An operation that can be undone later: with a record identifier it leaves, on every element it processes
	/// and before processing it, the specs of the operation that undoes it (see InverseOperation, "Inverse").
	class InvertibleOperation : public Operation
	{
	public:
		InvertibleOperation(std::string name, ProcessingPolicy policy);

		bool supportsInversion() const override { return true; }
		/// The specs of the undoing operation for the current configuration (phase Always).
		Specs inverseSpecs() const { return getInverseSpecsImpl(); }

	protected:
		virtual Specs getInverseSpecsImpl() const = 0;
	};

	/// Appends the operation's inverse specs to the InversionComponent of the element's content (created when
	/// missing). Only invertible operations with a non-empty record identifier leave a record.
	void recordOperationForInversion(const Operation& operation, DataElement* element);
} // namespace Quorvane::ML
