#pragma once

#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "ml/Operation.h"

#include <memory>

namespace Quorvane::ML
{
	class AddPositionAsChannelAlgorithm;

	/// Appends position channels to every frame through the plug-in's AddPositionAsChannelAlgorithm (registered as
	/// "AddPositionChannel"): the pixel coordinates ("positionInfo" 0) or the distance to the centre (1), times
	/// "positionScale". The algorithm reads these keys from the properties the operation was last configured
	/// with. CPU only; the input is left as it is.
	class AddPositionChannelOperation : public Operation
	{
	public:
		explicit AddPositionChannelOperation(const Properties& properties = Properties());
		~AddPositionChannelOperation() override;

		/// Keeps a copy of the properties for the algorithm, then configures the operation's own keys.
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;

		const Properties& algorithmProperties() const { return m_properties; }

	private:
		Properties m_properties;
		// The algorithm's keys, known to the operation's configuration so that naming them is no surprise.
		Parameter<int> m_positionInfoKey{"positionInfo", 0};
		Parameter<double> m_positionScaleKey{"positionScale", 1.0};
		mutable std::unique_ptr<AddPositionAsChannelAlgorithm> m_algorithm;
	};
} // namespace Quorvane::ML
