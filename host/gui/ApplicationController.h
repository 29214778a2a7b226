#pragma once

#include "host/core/Signal.h"
#include "host/gui/DataModel.h"
#include "host/imaging/DataList.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class Algorithm;
	class AnnotationModel;
	class DisplayWidgetMulti;

	/// The running application as plug-ins and controllers see it: its data, its annotations and its main
	/// display. Algorithm output handed to it becomes the application's: annotations (point clouds, and any
	/// data that says it is an annotation) join the annotation model, everything else the data list.
	class ApplicationController
	{
	public:
		ApplicationController();
		virtual ~ApplicationController();
		ApplicationController(const ApplicationController&) = delete;
		ApplicationController& operator=(const ApplicationController&) = delete;

		AnnotationModel& annotationModel() const { return *m_annotations; }
		DisplayWidgetMulti& mainDisplay() const { return *m_display; }

		/// The data that is not an annotation, in the order it arrived.
		DataModel& dataModel() const { return *m_data; }

		/// Takes every entry of the list over; false when there was nothing to take.
		bool addData(OwningDataList data);

		/// The data the user has selected, in selection order.
		const DataList& selectedData() const { return m_selection; }
		/// Replaces the selection and tells signalSelectionChanged.
		void setSelectedData(const DataList& selection);
		/// Emitted with the new selection.
		Signal<const DataList&> signalSelectionChanged;

		/// A panel ran its algorithm and handed its results over (the application records the run).
		void algorithmExecuted(Algorithm& algorithm, bool success);
		Signal<Algorithm*, bool> signalAlgorithmExecuted;

	private:
		std::unique_ptr<DataModel> m_data;
		std::unique_ptr<AnnotationModel> m_annotations;
		std::unique_ptr<DisplayWidgetMulti> m_display;
		DataList m_selection;
	};
} // namespace Quorvane
