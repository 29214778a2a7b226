// The segmentation plug-in's registration table, apart from its algorithms so that each stays one file pair.
#include "host/imaging/algorithms/SegmentationAlgorithmFactory.h"

#include "host/imaging/algorithms/ConvolutionalCRFAlgorithm.h"
#include "host/imaging/algorithms/LabelToMeshAlgorithm.h"

namespace Quorvane
{
	std::unique_ptr<AlgorithmFactory> makeSegmentationAlgorithmFactory()
	{
		auto factory = std::make_unique<AlgorithmFactory>("Seg");
		factory->registerAlgorithm<ConvolutionalCRFAlgorithm>("ConvolutionalCRF", "Segmentation;Convolutional CRF");
		factory->registerAlgorithm<LabelToMeshAlgorithm>("LabelToMesh", "Segmentation;Label To Mesh");
		return factory;
	}
} // namespace Quorvane
