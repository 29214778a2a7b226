#pragma once

#include "host/gui/PropertiesWidget.h"

#include <QFormLayout>
#include <QLabel>

#include <string>

namespace QuorvaneTest
{
	/// The text that a panel's form shows beside a parameter's editor; empty when the parameter has no row.
	inline std::string shownLabel(const Quorvane::PropertiesWidget& panel, const std::string& path)
	{
		QWidget* editor = panel.editor(path);
		auto* form = editor && editor->parentWidget() ? qobject_cast<QFormLayout*>(editor->parentWidget()->layout()) : nullptr;
		auto* label = form ? qobject_cast<QLabel*>(form->labelForField(editor)) : nullptr;
		return label ? label->text().toStdString() : std::string();
	}
} // namespace QuorvaneTest
