// What init registers with the host beyond the factories: data-component creators, display handlers and the
// native-data-file block of tensor sets.
#include "ml/registration/Registration.h"

#include "host/gui/DataDisplayHandlerFactory.h"
#include "host/imaging/DataComponentFactory.h"
#include "ml/io/DataModelFilePlugins.h"
#include "ml/components/InversionComponent.h"
#include "ml/components/PaddingDoneDataComponent.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/gui/BoundingBoxSetDisplayHandler.h"
#include "ml/gui/DataItemDisplayHandler.h"
#include "ml/gui/KeypointSetDisplayHandler.h"

namespace Quorvane::ML::Registration
{
	namespace
	{
		struct ComponentRow
		{
			std::string (*name)();
			void (*registrar)();
		};

		// The name is the component's own id(), read from a temporary: the saved blocks are found by it.
		template <typename T> ComponentRow componentRow()
		{
			return {[] { return T().id(); },
			        [] {
				        DataComponentFactory::get().registerComponent(T().id(), [] { return std::unique_ptr<DataComponentBase>(new T()); });
			        }};
		}

		const std::vector<ComponentRow>& componentRows()
		{
			// One row per line, so that rows added side by side merge cleanly.
			// clang-format off
			static const std::vector<ComponentRow> rows = {
			    componentRow<ReferenceImageDataComponent>(),
			    componentRow<TargetTag>(),
			    componentRow<ProcessingRecordComponent>(),
			    componentRow<InversionComponent>(),
			    componentRow<PatchesFromImageDataComponent>(),
			    componentRow<PaddingDoneDataComponent>(),
			};
			// clang-format on
			return rows;
		}

		struct HandlerRow
		{
			const char* name;
			DataDisplayHandlerFactory::Creator creator;
		};

		template <typename T> HandlerRow handlerRow(const char* name)
		{
			return {name, [] { return std::unique_ptr<DataDisplayHandler>(new T()); }};
		}

		const std::vector<HandlerRow>& handlerRows()
		{
			// The box handler's name reads "BoundingBox", not "BoundingBoxSet" like its class.
			static const std::vector<HandlerRow> rows = {
			    handlerRow<KeypointSetDisplayHandler>("ML::KeypointSetDisplayHandler"),
			    handlerRow<BoundingBoxSetDisplayHandler>("ML::BoundingBoxDisplayHandler"),
			    handlerRow<DataItemDisplayHandler>("ML::DataItemDisplayHandler"),
			};
			return rows;
		}
	} // namespace

	void registerDataComponents()
	{
		for (const ComponentRow& r : componentRows())
			r.registrar();
	}

	std::vector<std::string> dataComponentNames()
	{
		std::vector<std::string> out;
		for (const ComponentRow& r : componentRows())
			out.push_back(r.name());
		return out;
	}

	void registerDisplayHandlers()
	{
		for (const HandlerRow& r : handlerRows())
			DataDisplayHandlerFactory::registerHandler(r.name, r.creator);
	}

	std::vector<std::string> displayHandlerNames()
	{
		std::vector<std::string> out;
		for (const HandlerRow& r : handlerRows())
			out.emplace_back(r.name);
		return out;
	}

	void registerFileBlocks()
	{
		registerTensorSetFilePlugin();
	}
} // namespace Quorvane::ML::Registration
