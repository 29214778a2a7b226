/*
 * Keeps a name, colour and visibility per label value and reads and writes them as "Label"
 * entries. Values without an entry get a computed default, which lookups return without storing
 * it, so just the labels that were named or loaded are written out.
 */
#include "host/imaging/LabelDataComponent.h"

#include "host/core/Properties.h"

#include <array>

namespace Quorvane
{
	LabelDataComponent::LabelConfig LabelDataComponent::defaultLabelConfig(int value)
	{
		static const std::array<Eigen::Vector4f, 8> palette = {
		    Eigen::Vector4f(1.0f, 0.0f, 0.0f, 1.0f), Eigen::Vector4f(0.0f, 1.0f, 0.0f, 1.0f), Eigen::Vector4f(0.0f, 0.0f, 1.0f, 1.0f),
		    Eigen::Vector4f(1.0f, 1.0f, 0.0f, 1.0f), Eigen::Vector4f(0.0f, 1.0f, 1.0f, 1.0f), Eigen::Vector4f(1.0f, 0.0f, 1.0f, 1.0f),
		    Eigen::Vector4f(1.0f, 0.5f, 0.0f, 1.0f), Eigen::Vector4f(0.5f, 0.0f, 1.0f, 1.0f)};
		LabelConfig c;
		if (value == 0)
		{
			c.name = "Background";
			c.color = Eigen::Vector4f::Zero();
			return c;
		}
		c.name = "Label " + std::to_string(value);
		const int n = static_cast<int>(palette.size());
		// The palette repeats every 8 labels, so 9 has the colour of 1. Adding n brings negative
		// remainders into range: -1 gives -2, then index 6.
		c.color = palette[static_cast<size_t>(((value - 1) % n + n) % n)];
		return c;
	}

	LabelDataComponent::LabelConfig LabelDataComponent::labelConfig(int value) const
	{
		const auto it = m_labels.find(value);
		return it != m_labels.end() ? it->second : defaultLabelConfig(value);
	}

	void LabelDataComponent::setLabelName(int value, const std::string& name)
	{
		auto it = m_labels.find(value);
		// A new entry starts from the default, so naming a label keeps its usual colour.
		if (it == m_labels.end())
			it = m_labels.emplace(value, defaultLabelConfig(value)).first;
		it->second.name = name;
	}

	void LabelDataComponent::configure(const Properties* p)
	{
		if (!p)
			return;
		// Loading replaces the whole set; labels absent from p fall back to their defaults.
		m_labels.clear();
		for (const Properties* sub : p->subPropertiesAll("Label"))
		{
			int value = 0;
			if (!sub->param("value", value))
				continue;
			// Defaults come first, so that an entry may give just some of its properties.
			LabelConfig c = defaultLabelConfig(value);
			sub->param("name", c.name);
			sub->param("color", c.color);
			sub->param("visible", c.visible);
			m_labels[value] = c;
		}
		// Sent after the map is complete, so that listeners see all the new labels.
		signalConfigured.emitSignal();
	}

	void LabelDataComponent::configuration(Properties* p) const
	{
		if (!p)
			return;
		for (const auto& [value, c] : m_labels)
		{
			Properties* sub = p->addSubProperties("Label");
			sub->setParam("value", value);
			sub->setParam("name", c.name);
			sub->setParam("color", c.color);
			sub->setParam("visible", c.visible);
		}
	}
} // namespace Quorvane
