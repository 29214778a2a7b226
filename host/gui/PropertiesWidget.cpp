/*
 * Turns a Properties block into a form of editors and back. setProperties() stores a copy, then
 * either refreshes the present editors or has rebuild() replace them; build() recurses through the
 * sub-blocks and leaves one Field per shown parameter. Edits stay in the editors: m_properties
 * keeps the values last set until properties() or readBack() merges the editor texts into a block.
 * Changes are reported through commit(), which signals only when the text differs from the one the
 * field last recorded.
 */
#include "host/gui/PropertiesWidget.h"

#include "host/core/StringUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Quorvane
{
	namespace
	{
		// The first "values" attribute decides. An empty result makes build() use a line edit
		// instead of a combo box.
		std::vector<std::string> choices(const Properties::Param& p)
		{
			for (const auto& [name, value] : p.attributes)
				if (name == "values")
					return Properties::listedValues(value);
			return {};
		}

		QString qt(const std::string& s)
		{
			return QString::fromStdString(s);
		}
	} // namespace

	PropertiesWidget::PropertiesWidget(QWidget* parent)
	    : QWidget(parent)
	{
		auto* layout = new QVBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		rebuild();
	}

	PropertiesWidget::~PropertiesWidget() = default;

	bool PropertiesWidget::isHidden(const Properties::Param& p)
	{
		for (const auto& [name, value] : p.attributes)
			if (name == "hidden")
			{
				// A "hidden" text that does not parse as a boolean counts as not hidden, so the
				// parameter stays visible.
				bool b = false;
				return PropertiesDetail::parseBool(value, b) && b;
			}
		return false;
	}

	// Compares what decides which editors exist and how they are labelled, but not the values, so
	// a mere change of values keeps the editors. The sizes are checked first because the loops
	// below test the end of one side only and index both lists alike.
	bool PropertiesWidget::sameLayout(const Properties& a, const Properties& b)
	{
		if (a.name() != b.name() || a.params().size() != b.params().size() || a.numSubProperties() != b.numSubProperties())
			return false;
		for (auto ia = a.params().begin(), ib = b.params().begin(); ia != a.params().end(); ++ia, ++ib)
			if (ia->first != ib->first || ia->second.type != ib->second.type || ia->second.attributes != ib->second.attributes ||
			    ia->second.label != ib->second.label)
				return false;
		const auto sa = a.subProperties(), sb = b.subProperties();
		for (size_t i = 0; i < sa.size(); ++i)
			if (!sameLayout(*sa[i], *sb[i]))
				return false;
		return true;
	}

	const Properties* PropertiesWidget::block(const Properties& root, const std::vector<std::string>& blocks)
	{
		// An empty list of names yields the root itself; the first name that is not found ends the
		// walk with null.
		const Properties* p = &root;
		for (const auto& name : blocks)
			if (!(p = p->subProperties(name)))
				return nullptr;
		return p;
	}

	void PropertiesWidget::setProperties(const Properties& properties)
	{
		// Has to be decided before the next line overwrites the block that the present editors
		// were built from.
		const bool keepEditors = sameLayout(properties, m_properties);
		m_properties = properties;
		if (keepEditors)
			updateValues();
		else
			rebuild();
	}

	void PropertiesWidget::rebuild()
	{
		// Emptied before the old form is hidden: hiding a line edit that has the focus can make it
		// emit editingFinished, and commit() then finds no field for its index.
		m_fields.clear();
		if (m_content)
		{
			// Deferred: this may run inside a signal of one of the old editors.
			m_content->hide();
			// Takes the old form out of this widget at once, while its deletion waits for the
			// event loop.
			m_content->setParent(nullptr);
			m_content->deleteLater();
		}
		m_content = new QWidget(this);
		auto* form = new QFormLayout(m_content);
		build(m_properties, form, {});
		layout()->addWidget(m_content);

		// Connected only after build() has filled the editors, so the initial values are not
		// reported as edits. The slots capture an index, which matches m_fields until the next
		// rebuild.
		for (size_t i = 0; i < m_fields.size(); ++i)
		{
			QWidget* e = m_fields[i].editor;
			if (auto* box = qobject_cast<QCheckBox*>(e))
				connect(box, &QCheckBox::toggled, this, [this, i](bool) { commit(i); });
			else if (auto* combo = qobject_cast<QComboBox*>(e))
				connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, i](int) { commit(i); });
			else if (auto* line = qobject_cast<QLineEdit*>(e))
				connect(line, &QLineEdit::editingFinished, this, [this, i]() { commit(i); });
		}
	}

	void PropertiesWidget::build(const Properties& block, QFormLayout* layout, const std::vector<std::string>& blocks)
	{
		std::string prefix;
		// The blocks {"a", "b"} and the parameter "c" give the path "a/b/c".
		for (const auto& b : blocks)
			prefix += b + "/";
		for (const auto& [name, param] : block.params())
		{
			if (isHidden(param))
				continue;
			Field f;
			f.path = prefix + name;
			f.name = name;
			f.blocks = blocks;
			f.type = param.type;
			f.committed = param.value;
			if (param.type == PropertiesDetail::Bool)
			{
				auto* box = new QCheckBox(layout->parentWidget());
				bool b = false;
				// Text that does not parse as a boolean leaves the box unchecked.
				box->setChecked(PropertiesDetail::parseBool(param.value, b) && b);
				f.editor = box;
			}
			else if (const auto options = choices(param); !options.empty())
			{
				auto* combo = new QComboBox(layout->parentWidget());
				for (const auto& o : options)
					combo->addItem(qt(o));
				const int index = combo->findText(qt(param.value));
				if (index < 0 && !param.value.empty())
					combo->addItem(qt(param.value)); // keep a value outside the offered choices
				// With the choices {"a", "b"}, the value "c" is not found (-1), is appended as the
				// third item, and count() - 1 = 2 selects it. An empty value that is not offered
				// selects the first choice.
				combo->setCurrentIndex(index < 0 && !param.value.empty() ? combo->count() - 1 : std::max(index, 0));
				f.editor = combo;
			}
			else
				f.editor = new QLineEdit(qt(param.value), layout->parentWidget());
			f.editor->setObjectName(qt(f.path));
			layout->addRow(qt(param.label.empty() ? name : param.label), f.editor);
			m_fields.push_back(std::move(f));
		}
		// Sub-blocks follow the block's own rows, so m_fields is filled depth first; paths()
		// returns that order.
		for (const Properties* sub : block.subProperties())
		{
			auto* group = new QGroupBox(qt(sub->name()), layout->parentWidget());
			auto* groupLayout = new QFormLayout(group);
			// A copy for each sub-block, so that siblings do not end up in each other's paths.
			auto path = blocks;
			path.push_back(sub->name());
			build(*sub, groupLayout, path);
			layout->addRow(group);
		}
	}

	void PropertiesWidget::updateValues()
	{
		for (auto& f : m_fields)
		{
			const Properties* b = block(m_properties, f.blocks);
			const std::string text = b ? b->paramText(f.name) : std::string();
			// Without this, toggled and currentIndexChanged would reach commit() and a refresh
			// would be signalled as a user's edit.
			const QSignalBlocker blocker(f.editor);
			setEditorText(f, text);
			f.committed = text;
		}
	}

	std::string PropertiesWidget::editorText(const Field& f) const
	{
		if (auto* box = qobject_cast<QCheckBox*>(f.editor))
			return box->isChecked() ? "true" : "false";
		if (auto* combo = qobject_cast<QComboBox*>(f.editor))
			return combo->currentText().toStdString();
		if (auto* line = qobject_cast<QLineEdit*>(f.editor))
			return line->text().toStdString();
		return {};
	}

	// Only a check box can refuse a text, and it then keeps its state. A combo box adds a text it
	// does not offer, and a line edit takes anything. The caller blocks signals and updates the
	// committed text.
	bool PropertiesWidget::setEditorText(Field& f, const std::string& text)
	{
		if (auto* box = qobject_cast<QCheckBox*>(f.editor))
		{
			bool b = false;
			if (!PropertiesDetail::parseBool(text, b))
				return false;
			box->setChecked(b);
			return true;
		}
		if (auto* combo = qobject_cast<QComboBox*>(f.editor))
		{
			int index = combo->findText(qt(text));
			if (index < 0)
			{
				combo->addItem(qt(text));
				index = combo->count() - 1;
			}
			combo->setCurrentIndex(index);
			return true;
		}
		if (auto* line = qobject_cast<QLineEdit*>(f.editor))
		{
			line->setText(qt(text));
			return true;
		}
		return false;
	}

	void PropertiesWidget::commit(size_t index)
	{
		if (index >= m_fields.size())
			return;
		Field& f = m_fields[index];
		const std::string text = editorText(f);
		// Filters out signals without a change, such as editingFinished when the focus leaves an
		// untouched line edit.
		if (text == f.committed)
			return;
		// Recorded before the signal, so a slot that sets the same text again does not trigger a
		// second one.
		f.committed = text;
		const std::string path = f.path; // the slot may rebuild the fields
		emit parameterChanged(path);
	}

	Properties PropertiesWidget::properties() const
	{
		// Starting from the stored block carries the hidden parameters over, since they have no
		// field for readBack() to write.
		Properties out = m_properties;
		readBack(out);
		return out;
	}

	void PropertiesWidget::readBack(Properties& out) const
	{
		for (const auto& f : m_fields)
		{
			// Each field walks down from the root again, so a missing sub-block is created by the
			// first field that needs it and found by the next.
			Properties* target = &out;
			for (const auto& name : f.blocks)
			{
				Properties* sub = target->subProperties(name);
				target = sub ? sub : target->addSubProperties(name);
			}
			const std::string text = editorText(f);
			if (f.type == PropertiesDetail::StringList)
			{
				// A list keeps its entries (which may hold blanks) unless the user rewrote it.
				const Properties* source = block(m_properties, f.blocks);
				const Properties::Param* original = source ? source->paramEntry(f.name) : nullptr;
				// Equality with the original text is the test, so a text that was changed and then
				// changed back keeps the original entries too.
				target->setParam(f.name, original && original->value == text ? original->items : String::split(text, " \t"));
			}
			else
				target->setParamText(f.name, text, f.type);
		}
	}

	std::string PropertiesWidget::value(const std::string& path) const
	{
		for (const auto& f : m_fields)
			if (f.path == path)
				return editorText(f);
		return {};
	}

	// Blocks the editor's own signals and calls commit() itself, so a change is signalled once for
	// every kind of editor: setText() on a line edit emits no editingFinished, while a combo box
	// or check box would signal on its own. The inner scope ends the blocker before commit(),
	// whose slots may rebuild the fields; after that only the local result is used.
	bool PropertiesWidget::setValue(const std::string& path, const std::string& text)
	{
		for (size_t i = 0; i < m_fields.size(); ++i)
			if (m_fields[i].path == path)
			{
				bool ok;
				{
					const QSignalBlocker blocker(m_fields[i].editor);
					ok = setEditorText(m_fields[i], text);
				}
				if (ok)
					commit(i);
				return ok;
			}
		return false;
	}

	std::vector<std::string> PropertiesWidget::paths() const
	{
		std::vector<std::string> out;
		for (const auto& f : m_fields)
			out.push_back(f.path);
		return out;
	}

	// The pointer is good until the next rebuild, which setProperties() triggers when the layout
	// differs.
	QWidget* PropertiesWidget::editor(const std::string& path) const
	{
		for (const auto& f : m_fields)
			if (f.path == path)
				return f.editor;
		return nullptr;
	}
} // namespace Quorvane
