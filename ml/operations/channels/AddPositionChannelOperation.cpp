/*
 * Hands the images to an AddPositionAsChannelAlgorithm and returns what it produces. configure
 * stores the properties, and processImages passes them to the algorithm on each run after
 * resetting it to its defaults. The algorithm is created on first use and kept, so each run sets
 * its input anew and clears it once the output is taken.
 */
#include "ml/operations/channels/AddPositionChannelOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	AddPositionChannelOperation::AddPositionChannelOperation(const Properties& properties)
	    : Operation("AddPositionChannelOperation", ProcessingPolicy::EverythingButLabels)
	    , m_properties(properties)
	{
		setManuallyConfiguredParameters({&m_positionInfoKey, &m_positionScaleKey});
	}

	AddPositionChannelOperation::~AddPositionChannelOperation() = default;

	bool AddPositionChannelOperation::configure(const Properties& properties)
	{
		// Stored before the base class reads them, so processImages sees the new settings even
		// when the base call returns false.
		m_properties = properties;
		return Operation::configure(properties);
	}

	DeviceSupport AddPositionChannelOperation::supportedDevices() const
	{
		return DeviceSupport::cpuOnly(notImplementedOnGpu, true);
	}

	std::shared_ptr<SharedImageSet> AddPositionChannelOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		deviceFor(images.get());
		if (!m_algorithm)
			m_algorithm = std::make_unique<AddPositionAsChannelAlgorithm>();
		// Settings the last configuration left out fall back to the algorithm's defaults, not to an earlier run's.
		m_algorithm->configureDefaults();
		m_algorithm->configure(&m_properties);
		m_algorithm->setInput(images.get());
		m_algorithm->compute();
		std::unique_ptr<SharedImageSet> output = m_algorithm->takeOutput().extractFirstImage();
		// The algorithm outlives this call but holds its input by raw pointer, so the pointer is
		// cleared before the caller can release the images. A missing output is reported only
		// afterwards, so that failure leaves no pointer behind either.
		m_algorithm->setInput(nullptr);
		if (!output)
			throwOperationError(fmt::format("Could not add the position channels (status {}).", m_algorithm->status()));
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AddPositionChannelOperation);
