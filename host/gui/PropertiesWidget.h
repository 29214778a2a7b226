#pragma once

#include "host/core/Properties.h"

#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QFormLayout;

namespace Quorvane
{
	/// Edits the parameters of a Properties block: a check box for booleans, a choice for parameters with a
	/// "values" attribute, a line edit for everything else, and a group box per sub-block. Each row shows the
	/// parameter's label, or its name when it has none. Parameters with a true "hidden" attribute are kept but
	/// not shown. Parameters are addressed by path: the names of the enclosing sub-blocks and the parameter
	/// name, joined by "/".
	class PropertiesWidget : public QWidget
	{
		Q_OBJECT

	public:
		explicit PropertiesWidget(QWidget* parent = nullptr);
		~PropertiesWidget() override;

		/// Shows the block. The widget keeps a copy and no reference. Showing a block of the same layout as
		/// the one shown only updates the values (no editor is replaced, nothing is signalled).
		void setProperties(const Properties& properties);
		/// The shown block with the edited values.
		Properties properties() const;
		/// Writes the edited values into the block, creating missing sub-blocks by name.
		void readBack(Properties& out) const;

		/// The current text of a parameter; empty for an unknown path.
		std::string value(const std::string& path) const;
		/// Edits a parameter as a user would (parameterChanged follows when the value changes); false for an
		/// unknown or hidden path or a value the editor cannot take.
		bool setValue(const std::string& path, const std::string& text);
		/// Paths of the shown parameters, in display order.
		std::vector<std::string> paths() const;
		/// The editor of a parameter, or null.
		QWidget* editor(const std::string& path) const;

	signals:
		/// The user changed a parameter (its path).
		void parameterChanged(const std::string& path);

	private:
		struct Field
		{
			std::string path;
			std::string name;
			std::vector<std::string> blocks; ///< enclosing sub-block names
			int type = 0;
			QWidget* editor = nullptr;
			std::string committed; ///< the value last shown or signalled
		};

		void rebuild();
		void build(const Properties& block, QFormLayout* layout, const std::vector<std::string>& blocks);
		void updateValues();
		void commit(size_t index);
		std::string editorText(const Field& f) const;
		bool setEditorText(Field& f, const std::string& text);
		static bool sameLayout(const Properties& a, const Properties& b);
		static bool isHidden(const Properties::Param& p);
		static const Properties* block(const Properties& root, const std::vector<std::string>& blocks);

		Properties m_properties;
		QWidget* m_content = nullptr;
		std::vector<Field> m_fields;
	};
} // namespace Quorvane
