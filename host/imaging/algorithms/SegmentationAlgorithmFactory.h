#pragma once

#include "host/imaging/algorithms/AlgorithmFactory.h"

#include <memory>

namespace Quorvane
{
	/// The algorithms a segmentation plug-in offers the host, in a factory named "Seg":
	/// "Seg.ConvolutionalCRF" ("Segmentation;Convolutional CRF") and "Seg.LabelToMesh" ("Segmentation;Label To Mesh").
	std::unique_ptr<AlgorithmFactory> makeSegmentationAlgorithmFactory();
} // namespace Quorvane
