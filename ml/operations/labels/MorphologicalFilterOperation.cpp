/*
 * Runs the host's dilation, erosion, closing or opening over image sets. configure() turns the
 * parameters into settings of one algorithm object that lives as long as the operation, and
 * processImages() adds the device and the input to it before each computation. That object is
 * therefore shared state which even the const processImages() writes to.
 */
#include "ml/operations/labels/MorphologicalFilterOperation.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/MorphologicalOperationsAlgorithm.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <map>

namespace Quorvane::ML
{
	MorphologicalFilterOperation::MorphologicalFilterOperation(const std::string& mode, int opSize, bool useL1Distance)
	    : Operation("MorphologicalFilterOperation", ProcessingPolicy::OnlyLabels)
	    , m_algorithm(std::make_unique<MorphologicalOperationsAlgorithm>())
	{
		// Going through configure() passes even the default arguments on to the host algorithm,
		// which plain assignments to the parameters would not do. It needs m_algorithm, which the
		// initializer list has already made.
		Properties p;
		p.setParam("mode", mode);
		p.setParam("op_size", opSize);
		p.setParam("use_l1_distance", useL1Distance);
		configure(p);
		p_mode.setAttribute("values", "dilation,erosion,closing,opening");
		p_mode.setType(PropertiesDetail::EnumString);
	}

	MorphologicalFilterOperation::~MorphologicalFilterOperation() = default;

	bool MorphologicalFilterOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		// Size 0 is accepted. A negative size leaves here, before any setter of the algorithm is
		// called.
		if (p_opSize.value() < 0)
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'op_size' must not be negative, got {}", p_opSize.value());
			return false;
		}
		// With in-place work off, the input keeps its pixels, as doesNotModifyInput() promises.
		m_algorithm->setInPlace(false);
		m_algorithm->setOpSize(p_opSize.value());
		m_algorithm->setDistance(p_useL1Distance.value() ? MorphologicalOperationsAlgorithm::L1
		                                                 : MorphologicalOperationsAlgorithm::Maximum);

		using Mode = MorphologicalOperationsAlgorithm::Mode;
		static const std::map<std::string, int> modes = {
		    {"dilation", Mode::Dilation}, {"erosion", Mode::Erosion}, {"closing", Mode::Closing}, {"opening", Mode::Opening}};
		// Lower-casing lets "Dilation" match the key "dilation", so keys added to the map must be
		// lower case.
		const auto it = modes.find(String::toLower(p_mode.value()));
		if (it == modes.end())
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'mode': Unknown morphological operation '{}', supported are ['dilation', 'erosion', 'closing', 'opening']",
			             p_mode.value());
			return false;
		}
		m_algorithm->setOpMode(it->second);
		return true;
	}

	std::shared_ptr<SharedImageSet> MorphologicalFilterOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// The largest count decides: one three-channel frame among single-channel ones makes the
		// whole set multi-channel, which is refused on the CPU.
		int channels = 1;
		for (const auto& frame : images->images())
			channels = std::max(channels, frame->descriptor().channels);
		const ImageMath::DeviceStrategy device = deviceFor(images.get());
		if (channels > 1 && device == ImageMath::CPU)
			throwOperationError(" CPU implementation does not support multi-channel images.");
		m_algorithm->setDevice(device);

		// The algorithm receives only the address of the batch, so the input is set anew for each
		// batch and its output is taken before the lambda returns.
		auto result = AlgorithmUtils::executeBatchedChannels(*images,
		                                                     [this](SharedImageSet& batch) -> std::optional<OwningDataList>
		                                                     {
			                                                     m_algorithm->setInput(&batch);
			                                                     m_algorithm->compute();
			                                                     return m_algorithm->takeOutput();
		                                                     });
		std::unique_ptr<SharedImageSet> filtered;
		// Just one resulting set counts as success; an empty list or one with two entries leaves
		// `filtered` null and ends in the error below.
		if (result && result->size() == 1)
			filtered = result->extractFirstImage();
		// A missing result would otherwise become a field without content.
		if (!filtered)
			throwOperationError("The morphological filter did not produce an image.");
		return filtered;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(MorphologicalFilterOperation);
