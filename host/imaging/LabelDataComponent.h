#pragma once

#include "host/imaging/DataComponent.h"

#include <Eigen/Core>

#include <map>
#include <string>

namespace Quorvane
{
	/// Names and display settings of the values of a label map; saved with the data.
	class LabelDataComponent : public DataComponent<LabelDataComponent>
	{
	public:
		struct LabelConfig
		{
			std::string name;
			Eigen::Vector4f color = Eigen::Vector4f(1.0f, 1.0f, 1.0f, 1.0f);
			bool visible = true;

			bool operator==(const LabelConfig& o) const { return name == o.name && color == o.color && visible == o.visible; }
			bool operator!=(const LabelConfig& o) const { return !(*this == o); }
		};

		std::string id() const override { return "LabelDataComponent"; }

		/// The host's default for a label value: "Background" for 0, "Label N" otherwise, with a colour of a
		/// fixed cycle (value 0 transparent) so neighbouring labels stay distinguishable.
		static LabelConfig defaultLabelConfig(int value);

		/// The configuration of a value; the default when none was set.
		LabelConfig labelConfig(int value) const;
		void setLabelConfig(int value, const LabelConfig& config) { m_labels[value] = config; }
		/// Sets the name, starting from the default configuration when the value has none.
		void setLabelName(int value, const std::string& name);
		/// Whether the value has a configuration of its own.
		bool hasLabel(int value) const { return m_labels.count(value) != 0; }
		void removeLabel(int value) { m_labels.erase(value); }

		/// Every configured value in ascending order.
		const std::map<int, LabelConfig>& labelConfigs() const { return m_labels; }

		/// One sub-block "Label" per configured value.
		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

	private:
		std::map<int, LabelConfig> m_labels;
	};
} // namespace Quorvane
