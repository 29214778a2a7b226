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
		class DisplayBase;

		/// One view of a display: it carries the GL view that display objects are added to, and the list of
		/// data it shows. Views are created and destroyed by their DisplayBase.
		class View
		{
		public:
			~View();
			View(const View&) = delete;
			View& operator=(const View&) = delete;

			DisplayBase& display() const { return m_display; }
			GlView& glView() const { return *m_glView; }
			const std::string& name() const { return m_name; }

			/// Shows the data through the display's handler for its type; data no handler takes is only
			/// listed as shown. False for null or data already shown here.
			bool showData(Data* data);
			/// Hides shown data through its handler; false when it is not shown here.
			bool hideData(const Data* data);
			bool isShown(const Data* data) const;
			/// Shown data in the order it was shown.
			std::vector<Data*> shownData() const;
			/// Whether the handler for the data's type can show it here; false without a handler.
			bool canShowData(const Data* data) const;

		private:
			friend class DisplayBase;
			View(DisplayBase& display, std::unique_ptr<GlView> glView, std::string name);

			DisplayBase& m_display;
			std::unique_ptr<GlView> m_glView;
			std::string m_name;
			std::vector<std::pair<Data*, DataDisplayHandler*>> m_shown;
		};
	} // namespace GUI
} // namespace Quorvane
