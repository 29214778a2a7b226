#pragma once

#include "host/imaging/algorithms/AlgorithmFactory.h"

namespace Quorvane::ML
{
	/// The plug-in's algorithm catalogue ("ML.<identifier>"). Constructing it registers the algorithms and adds the
	/// native-data-file blocks of KeypointSet, BoundingBoxSet and DataItem to the host's data file.
	class MLAlgorithmFactory : public AlgorithmFactory
	{
	public:
		MLAlgorithmFactory();
		~MLAlgorithmFactory() override;
	};
} // namespace Quorvane::ML
