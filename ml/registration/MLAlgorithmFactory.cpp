#include "ml/registration/MLAlgorithmFactory.h"

#include "ml/io/BoundingBoxSetIoAlgorithm.h"
#include "ml/io/DataModelFilePlugins.h"
#include "ml/io/KeypointSetIoAlgorithm.h"

namespace Quorvane::ML
{
	MLAlgorithmFactory::MLAlgorithmFactory()
	    : AlgorithmFactory("ML")
	{
		// The algorithm table, in catalogue order; no row passes properties. Rows still to come, each
		// `registerAlgorithm<Class>(identifier, menu path, attributes)` at its place:
		//  1 MachineLearningModelAlgorithm, "MachineLearningModel", "Machine Learning;Run Model", 4
		//  2 LandmarkPredictionAlgorithm, "LandmarkPrediction", "Machine Learning;Landmark Prediction", 0
		//  3 MRIBiasFieldCorrectionAlgorithm, "MRIBiasFieldCorrection", "Machine Learning;MRI;Bias Field Correction", 0
		//  4 OperationsSequenceAlgorithm, "OperationsSequence", "Machine Learning;Execute Operations", 0
		//  5 LocalConvolutionalNetworkAlgorithm, "LocalConvolutionalNetwork", "Machine Learning;Advanced;Local Convolutional Network", 0
		//  6 Quorvane::DenseFeaturesAlgorithm, "DenseFeatures", "Machine Learning;Advanced;Extract Dense Features", 0
		//  7 GroupToDataItemAlgorithm, "GroupToDataItem", "Machine Learning;Advanced;Group to DataItem", 0
		//  8 MetricAlgorithm, "Metric", "Machine Learning;Compute Metric", 0
		//  9 LocalizeSegmentAlgorithm, "LocalizeSegment", "Machine Learning;Localize And Segment", 0
		// 10 Quorvane::CreatePixelwiseLearningStreamAlgorithm, "CreatePixelwiseLearningStream",
		//    "Machine Learning;Create Pixelwise Model Stream", 0
		// 11 KeypointExtractionAlgorithm, "KeypointExtraction", "Machine Learning;Keypoint Extraction Algorithm", 1
		// 12 AddPositionAsChannelAlgorithm, "AddPositionAsChannel", "Image Operations;Advanced;Add Position As Channel", 1
		registerAlgorithm<KeypointSetIoAlgorithm>("KeypointSetIo", "IO;Machine Learning;KeypointSet File", 0u);
		registerAlgorithm<BoundingBoxSetIoAlgorithm>("BoundingBoxSetIo", "IO;Machine Learning;BoundingBoxSet File", 0u);
		// 15 MeshSegmentationAlgorithm, "MeshSegmentation", "Machine Learning;Mesh Segmentation", 0

		// The native-data-file blocks of KeypointSet (662607), BoundingBoxSet (667428) and DataItem (299792);
		// the tensor-set block follows at the end of the plug-in's init.
		registerAnnotationAndItemFilePlugins();
	}

	MLAlgorithmFactory::~MLAlgorithmFactory() = default;
} // namespace Quorvane::ML
