#pragma once

#include "host/imaging/FactoryBase.h"

#include <string>
#include <vector>

namespace Quorvane
{
	class Algorithm;
	class AlgorithmController;
	class DataList;

	/// Gives algorithms their user-interface controllers. The controllers themselves are Qt widgets of the
	/// GUI library; this interface stays free of Qt so that algorithm libraries can name it.
	class AlgorithmControllerFactory : public FactoryBase
	{
	public:
		explicit AlgorithmControllerFactory(std::string name, bool preferred = false)
		    : FactoryBase(std::move(name), preferred)
		{
		}

		/// A new controller for the algorithm, owned by the caller; null for a null algorithm or one this
		/// factory does not know.
		virtual AlgorithmController* create(Algorithm* algorithm) const = 0;
		/// Names of the data controllers this factory offers for the data; none by default.
		virtual std::vector<std::string> compatibleDataControllers(const DataList& data) const { return {}; }
	};
} // namespace Quorvane
