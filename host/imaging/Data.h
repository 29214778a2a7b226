#pragma once

#include "host/core/Signal.h"
#include "host/imaging/AlignedBox.h"
#include "host/imaging/DataComponent.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class DataList;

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
			OTHER = 5,
			// Filters over image sets by the shape of their frames (never returned by kind()).
			IMAGE = 6,			 ///< one 2-D frame
			VOLUME = 7,			 ///< 3-D frames
			IMAGECOLLECTION = 8	 ///< several 2-D frames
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
		/// The names of the modalities in the order of their numbers.
		static std::vector<std::string> modalityNames();

		Data() = default;
		Data(const Data& other) = default;
		Data& operator=(const Data& other) = default;
		/// Tells signalDeleted's receivers (views, handlers) that the object is going away.
		virtual ~Data() { signalDeleted.emitSignal(this); }

		virtual Kind kind() const { return OTHER; }
		virtual Modality modality() const { return NA; }
		/// How matrix() is to be read: 0 data-to-world, 1 world-to-data. Image data use 1.
		virtual int matrixConvention() const { return 1; }
		const std::string& name() const { return m_name; }
		void setName(const std::string& n) { m_name = n; }

		DataComponentList& components() { return m_components; }
		const DataComponentList& components() const { return m_components; }

		/// The placement: matrix() maps world to data coordinates; matrixToWorld() is its inverse.
		virtual Eigen::Matrix4d matrix() const { return m_matrix; }
		virtual void setMatrix(const Eigen::Matrix4d& m) { m_matrix = m; }
		virtual Eigen::Matrix4d matrixFromWorld() const { return matrix(); }
		virtual void setMatrixFromWorld(const Eigen::Matrix4d& m) { setMatrix(m); }
		virtual Eigen::Matrix4d matrixToWorld() const { return matrix().inverse(); }
		virtual void setMatrixToWorld(const Eigen::Matrix4d& m) { setMatrix(m.inverse()); }

		/// Annotations (points, boxes drawn on other data) answer true.
		virtual bool isAnnotationType() const { return false; }
		/// The extent in world coordinates; empty when the data has none.
		virtual Geometry::AlignedBox bounds() const { return {}; }
		/// A short human-readable description of the type.
		virtual std::string describe() const { return "Data"; }
		/// Number of elements (frames, points, ...).
		virtual int size() const { return 1; }

		/// Exchanges the host data state (name, components, placement) with another piece of data.
		void swapWith(Data& other) noexcept
		{
			std::swap(m_name, other.m_name);
			m_components.swap(other.m_components); // the lists keep their own signal connections
			std::swap(m_matrix, other.m_matrix);
		}

		/// Emitted by the destructor with the dying object; receivers may only compare the pointer.
		Signal<const Data*> signalDeleted;

	protected:
		std::string m_name;
		DataComponentList m_components;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
	};

	/// Interface of data made of other data; combined with Data by the classes that implement it.
	class CompoundData
	{
	public:
		virtual ~CompoundData() = default;
		/// The parts, not owned by the caller, valid while the compound holds them.
		virtual DataList children() const = 0;
		/// The names the parts go by in the compound, in the order of children() (a data item's field names); by
		/// default each part's own name.
		virtual std::vector<std::string> childNames() const;

		/// A part was added, changed or removed.
		Signal<Data*> signalDataAdded;
		Signal<Data*> signalDataChanged;
		Signal<Data*> signalDataRemoved;
	};

	/// Indices of selected elements with one focus element.
	class Selection
	{
	public:
		Selection() = default;
		const std::vector<int>& indices() const { return m_indices; }
		/// What an empty selection means to isSelected with a policy.
		enum NonePolicy : int
		{
			EmptyIsNone = 0,  ///< nothing is selected
			EmptyIsFocus = 1, ///< the focus element is selected
			EmptyIsAll = 2	  ///< every element is selected
		};

		bool isSelected(int i) const;
		/// Like isSelected, but an empty selection answers by the policy.
		bool isSelected(int i, NonePolicy policy) const;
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
		virtual Selection& selection() { return m_selection; }
		virtual const Selection& selection() const { return m_selection; }
		virtual int focus() const { return m_selection.focus(); }
		virtual void setSelection(const Selection& s)
		{
			m_selection = s;
			signalSelectionChanged.emitSignal();
		}
		virtual void setFocus(int i)
		{
			m_selection.setFocus(i);
			signalSelectionChanged.emitSignal();
		}
		/// Number of selectable elements.
		virtual int size() const = 0;

		/// Emitted by setSelection and setFocus (changes made through selection() directly are silent).
		Signal<> signalSelectionChanged;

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

	// The signals of every data object are compiled once, in Data.cpp.
	extern template class Signal<const Data*>;
	extern template void Signal<const Data*>::deliver<const Data*>(const Data*&);
	extern template class Signal<Data*>;
	extern template void Signal<Data*>::deliver<Data*>(Data*&);
}
