#pragma once

#include "ml/Operation.h"

#include <string>

namespace Quorvane::ML
{
	/// Registers T under the name in the factory with the creation of makeUniqueOperation<T> as its builder (defined
	/// in OperationFactory.h). The plug-in's own operations compile theirs once, in their own source
	/// (QV_OPERATION_REGISTRAR), where T is complete anyway: the registration table then only takes addresses and
	/// needs no operation header.
	template <typename T> void registerOperation(OperationFactory& factory, const std::string& name);
} // namespace Quorvane::ML

/// The registrar of operation T (a class of Quorvane::ML), placed at file scope after T's definitions.
#define QV_OPERATION_REGISTRAR(T)                                                                                              \
	template void Quorvane::ML::registerOperation<Quorvane::ML::T>(Quorvane::ML::OperationFactory&, const std::string&)
