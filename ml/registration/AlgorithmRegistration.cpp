// The algorithm table, in catalogue order; no row passes properties. Each row is
// `row<Class>(identifier, menu path, attributes)`; the host knows the algorithm as "ML.<identifier>".
// Rows 13 and 14 are the two file algorithms.
#include "ml/registration/Registration.h"

#include "host/imaging/algorithms/AlgorithmFactory.h"
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"
#include "ml/algorithms/GroupToDataItemAlgorithm.h"
#include "ml/algorithms/CreatePixelwiseLearningStreamAlgorithm.h"
#include "ml/algorithms/DenseFeaturesAlgorithm.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"
#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"
#include "ml/algorithms/LocalizeSegmentAlgorithm.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/algorithms/MeshSegmentationAlgorithm.h"
#include "ml/algorithms/MetricAlgorithm.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/io/AnnotationSetIoAlgorithm.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		// Plain data plus one function pointer, so that rows for unrelated algorithm classes fit
		// in a single vector; the class itself survives only inside the registrar.
		struct AlgorithmRow
		{
			// Held without the factory prefix: registration passes it on as it stands, and
			// algorithmEntries() puts the prefix in front. The pointer is kept, not the text, so
			// it must point to something that outlives the static table, as a string literal does.
			const char* identifier;
			const char* menuPath;
			// Attribute bits as a plain integer, turned into the host's Flags type only when the
			// row is registered; 0 sets none of them.
			uint32_t attributes;
			// Is handed its own row when called, since a plain function pointer cannot carry the
			// identifier, path and attributes along.
			void (*registrar)(AlgorithmFactory&, const AlgorithmRow&);
		};

		// The class appears in no argument and so cannot be deduced: every row has to spell it out
		// in angle brackets.
		template <typename T> AlgorithmRow row(const char* identifier, const char* menuPath, uint32_t attributes)
		{
			// The lambda captures nothing, which is what lets it convert to the registrar's
			// function pointer. Capturing identifier or menuPath here would stop it compiling, so
			// it reads them back from r.
			return {identifier, menuPath, attributes, [](AlgorithmFactory& factory, const AlgorithmRow& r) {
				        factory.registerAlgorithm<T>(r.identifier, r.menuPath,
				                                     Flags<AlgorithmFactory::Descriptor::AlgorithmAttributes>(r.attributes));
			        }};
		}

		const std::vector<AlgorithmRow>& algorithmRows()
		{
			// Built on the first call and shared from then on. Registration and the catalogue both
			// walk this one table, so a row added here reaches both, at the same place in the
			// order.
			static const std::vector<AlgorithmRow> table = {
			    row<MachineLearningModelAlgorithm>("MachineLearningModel", "Machine Learning;Run Model", 4),
			    row<LandmarkPredictionAlgorithm>("LandmarkPrediction", "Machine Learning;Landmark Prediction", 0),
			    row<MRIBiasFieldCorrectionAlgorithm>("MRIBiasFieldCorrection", "Machine Learning;MRI;Bias Field Correction", 0),
			    row<OperationsSequenceAlgorithm>("OperationsSequence", "Machine Learning;Execute Operations", 0),
			    row<LocalConvolutionalNetworkAlgorithm>("LocalConvolutionalNetwork",
			                                            "Machine Learning;Advanced;Local Convolutional Network", 0),
			    row<DenseFeaturesAlgorithm>("DenseFeatures", "Machine Learning;Advanced;Extract Dense Features", 0),
			    row<GroupToDataItemAlgorithm>("GroupToDataItem", "Machine Learning;Advanced;Group to DataItem", 0),
			    row<MetricAlgorithm>("Metric", "Machine Learning;Compute Metric", 0),
			    row<LocalizeSegmentAlgorithm>("LocalizeSegment", "Machine Learning;Localize And Segment", 0),
			    row<CreatePixelwiseLearningStreamAlgorithm>("CreatePixelwiseLearningStream",
			                                                "Machine Learning;Create Pixelwise Model Stream", 0),
			    row<KeypointExtractionAlgorithm>("KeypointExtraction", "Machine Learning;Keypoint Extraction Algorithm", 1),
			    row<AddPositionAsChannelAlgorithm>("AddPositionAsChannel", "Image Operations;Advanced;Add Position As Channel", 1),
			    row<KeypointSetIoAlgorithm>("KeypointSetIo", "IO;Machine Learning;KeypointSet File", 0),
			    row<BoundingBoxSetIoAlgorithm>("BoundingBoxSetIo", "IO;Machine Learning;BoundingBoxSet File", 0),
			    row<MeshSegmentationAlgorithm>("MeshSegmentation", "Machine Learning;Mesh Segmentation", 0),
			};
			return table;
		}
	} // namespace

	// The MLAlgorithmFactory constructor calls this with itself as the factory; its
	// AlgorithmFactory base is complete by then, so rows can be added to it.
	void registerAlgorithms(AlgorithmFactory& factory)
	{
		for (const AlgorithmRow& r : algorithmRows())
			r.registrar(factory, r);
	}

	// Reads the table alone, so the algorithms can be listed without a factory having been
	// constructed. The row "Metric", for example, gives the name "ML.Metric" with "Machine
	// Learning;Compute Metric" as its second field.
	std::vector<CatalogueEntry> algorithmEntries()
	{
		std::vector<CatalogueEntry> out;
		for (const AlgorithmRow& r : algorithmRows())
			out.push_back({std::string(AlgorithmFactoryName) + "." + r.identifier, r.menuPath});
		return out;
	}
} // namespace Quorvane::ML::Registration
