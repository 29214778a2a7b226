#pragma once

#include "host/imaging/algorithms/AlgorithmControllerFactory.h"

namespace Quorvane::ML
{
	/// Gives the plug-in's algorithms their controllers: the plug-in's own, the host's generic controller or the
	/// host's IO controller, chosen by the algorithm's class (the first matching row of the table in create()).
	class MLAlgorithmControllerFactory : public AlgorithmControllerFactory
	{
	public:
		MLAlgorithmControllerFactory();
		~MLAlgorithmControllerFactory() override;

		/// A new controller owned by the caller; null for a null algorithm or a class outside the table.
		AlgorithmController* create(Algorithm* algorithm) const override;
	};
} // namespace Quorvane::ML
