/*
 * Turns each mask frame into a single-channel float frame of signed distances. compute() checks
 * the input first and the mode second, then clones the set without its frames and fills the clone
 * frame by frame through DistanceMaps::signedWorldDistances. The input is held as a plain pointer,
 * so it has to stay alive until compute() has returned.
 */
#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/DistanceMaps.h"

namespace Quorvane
{
	namespace
	{
		const char* const kDistanceTransformAlgorithmCategory = "DistanceTransformAlgorithm";
	} // namespace

	DistanceTransformAlgorithm::DistanceTransformAlgorithm(const SharedImageSet* input)
	    : m_input(input)
	{
		p_mode.setLabel("Mode");
	}

	DistanceTransformAlgorithm::~DistanceTransformAlgorithm() = default;

	bool DistanceTransformAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = AlgorithmUtils::imageSetsOnly(data, 1);
		if (sets.empty())
			return false;
		// Without `out` the call only tests the data; with it, the caller receives a new object
		// that it has to delete.
		if (out)
			*out = new DistanceTransformAlgorithm(sets.front());
		return true;
	}

	void DistanceTransformAlgorithm::compute()
	{
		start();
		if (!m_input || m_input->empty())
		{
			fail(IncompatibleInput, kDistanceTransformAlgorithmCategory, "No input image set");
			return;
		}
		if (p_mode.value() != SignedWorld)
		{
			fail(InvalidParameters, kDistanceTransformAlgorithmCategory, "Unsupported distance transform mode " + std::to_string(p_mode.value()));
			return;
		}

		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		output->setModality(Data::NA);
		for (const auto& frame : m_input->images())
		{
			const MemImage& in = *frame->mem();
			const ImageDescriptor& d = in.descriptor();
			ImageDescriptor od(PixelType::Float, d.width, d.height, d.slices, 1);
			od.setSpacing(d.spacing, d.isMetric);
			// The pixels can start uninitialized because signedWorldDistances writes every float
			// of the region, and the region passed below is the whole volume.
			auto result = std::make_shared<SharedImage>(MemImage::create(od, MemImage::Fill::Uninitialized));
			result->setMatrix(frame->matrix());
			DistanceMaps::signedWorldDistances(in, {Eigen::Vector3i::Zero(), d.dimensions()}, static_cast<float*>(result->mem()->data()));
			result->setDirtyMem();
			output->add(result);
		}
		succeed(std::move(output));
	}
} // namespace Quorvane
