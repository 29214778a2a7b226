#pragma once

#include "host/imaging/DataComponent.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane
{
	/// Base of every piece of host data: a name and a list of data components.
	class Data
	{
	public:
		/// What kind of data an object is.
		enum Kind : int
		{
			UNKNOWN = 0,
			IMAGESET = 1,
			POINTSET = 2,
			MESH = 3,
			COMPOUND = 4,
			OTHER = 5
		};

		/// Imaging modality of image data. LABEL marks label maps.
		enum Modality : int
		{
			NA = 0,
			XRAY = 1,
			ULTRASOUND = 2,
			CT = 3,
			MRI = 4,
			PET = 5,
			SPECT = 6,
			NM = 7,
			LABEL = 8,
			DISTANCE = 9,
			OCT = 10
		};
		static std::string modalityString(Modality m);

		Data() = default;
		Data(const Data& other) = default;
		Data& operator=(const Data& other) = default;
		virtual ~Data() = default;

		virtual Kind kind() const { return OTHER; }
		const std::string& name() const { return m_name; }
		void setName(const std::string& n) { m_name = n; }

		DataComponentList& components() { return m_components; }
		const DataComponentList& components() const { return m_components; }

		/// Image-to-world matrix of data placed in space (identity unless the type has one).
		virtual Eigen::Matrix4d matrixToWorld() const { return Eigen::Matrix4d::Identity(); }

	protected:
		std::string m_name;
		DataComponentList m_components;
	};

	/// Data made of other data.
	class CompoundData : public Data
	{
	public:
		Kind kind() const override { return COMPOUND; }
		/// The parts, not owned by the caller.
		virtual std::vector<Data*> children() const { return {}; }
	};

	/// Indices of selected elements with one focus element.
	class Selection
	{
	public:
		Selection() = default;
		const std::vector<int>& indices() const { return m_indices; }
		bool isSelected(int i) const;
		void setSelected(int i, bool selected);
		void setSingle(int i);
		void selectAll(int count);
		void clear();
		int focus() const { return m_focus; }
		void setFocus(int i) { m_focus = i; }
		bool isEmpty() const { return m_indices.empty(); }
		/// Keeps indices valid after element i was removed.
		void removed(int i);

	private:
		std::vector<int> m_indices;
		int m_focus = 0;
	};

	/// Data whose elements can be selected.
	class Selectable
	{
	public:
		virtual ~Selectable() = default;
		Selection& selection() { return m_selection; }
		const Selection& selection() const { return m_selection; }

	protected:
		Selection m_selection;
	};

	namespace Utils
	{
		/// Base of types that must not be copied.
		class NotCopyable
		{
		public:
			NotCopyable() = default;
			NotCopyable(const NotCopyable&) = delete;
			NotCopyable& operator=(const NotCopyable&) = delete;
		};
	}
}
