#pragma once

class QWidget;

namespace Quorvane
{
	class Data;

	namespace GUI
	{
		class DisplayBase;
		class View;
	} // namespace GUI

	/// Shows one kind of data in views by adding display objects to their GL views. The host keeps one
	/// instance per registered handler (see DataDisplayHandlerFactory) for all views of a display, and
	/// hands each shown datum to the first handler whose handlesType() accepts it.
	class DataDisplayHandler
	{
	public:
		DataDisplayHandler() = default;
		DataDisplayHandler(const DataDisplayHandler&) = delete;
		DataDisplayHandler& operator=(const DataDisplayHandler&) = delete;
		virtual ~DataDisplayHandler();

		/// Whether this handler is the one for the data's type.
		virtual bool handlesType(const Data* data) const = 0;
		/// Whether the data makes sense in the view (the host offers it there only then).
		virtual bool canBeShownInView(const Data* data, const GUI::View& view) const = 0;
		virtual void show(Data* data, GUI::View& view) = 0;
		virtual void hide(Data* data, GUI::View& view) = 0;
		/// The view is being destroyed; forget it without touching its objects.
		virtual void onViewDeleted(GUI::View& view) {}
		/// A widget with display options of the data, owned by the caller; none by default.
		virtual QWidget* createDisplayOptionsWidget(Data* data, GUI::DisplayBase& display, GUI::View& view) const { return nullptr; }
	};
} // namespace Quorvane
