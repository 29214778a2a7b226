#include "ml/registration/MLAlgorithmFactory.h"

#include "ml/io/DataModelFilePlugins.h"
#include "ml/registration/Registration.h"

namespace Quorvane::ML
{
	MLAlgorithmFactory::MLAlgorithmFactory()
	    : AlgorithmFactory(Registration::AlgorithmFactoryName)
	{
		// The rows of the algorithm table (AlgorithmRegistration.cpp).
		Registration::registerAlgorithms(*this);

		// The native-data-file blocks of KeypointSet (662607), BoundingBoxSet (667428) and DataItem (299792);
		// the tensor-set block follows at the end of the plug-in's init.
		registerAnnotationAndItemFilePlugins();
	}

	MLAlgorithmFactory::~MLAlgorithmFactory() = default;
} // namespace Quorvane::ML
