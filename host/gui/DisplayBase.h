#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class Data;
	class DataDisplayHandler;
	class GlView;

	namespace GUI
	{
		class View;

		/// A display: a set of views and one instance of each registered display handler, shared by all of
		/// them. Handlers are created from DataDisplayHandlerFactory when first needed.
		class DisplayBase
		{
		public:
			DisplayBase();
			/// Destroys the views (the handlers are told of each), then the handlers.
			virtual ~DisplayBase();
			DisplayBase(const DisplayBase&) = delete;
			DisplayBase& operator=(const DisplayBase&) = delete;

			/// Adds a view drawing into the given GL view (a slice view, a volume view, ...).
			View& addView(std::unique_ptr<GlView> glView, const std::string& name = "");
			/// Destroys the view after the handlers were told; false when it is not a view of this display.
			bool removeView(View& view);
			std::vector<View*> views() const;

			/// The handler for the data: the first registered handler whose handlesType() accepts it; null when none.
			DataDisplayHandler* handlerFor(const Data* data);
			/// The instance of a registered handler; null for an unknown name.
			DataDisplayHandler* handler(const std::string& name);
			/// Handler instances created so far, in creation order.
			std::vector<DataDisplayHandler*> handlers() const;

			/// Hides the data in every view; to be called before shown data is destroyed.
			void hideEverywhere(const Data* data);

		private:
			friend class View;
			void viewDeleted(View& view);

			std::vector<std::pair<std::string, std::unique_ptr<DataDisplayHandler>>> m_handlers;
			std::vector<std::unique_ptr<View>> m_views;
		};
	} // namespace GUI
} // namespace Quorvane
