#pragma once

#include <vector>

namespace Quorvane
{
	class GlObject;

	/// The drawing surface of a view: an ordered list of objects it shows (not owned). Nothing is rendered
	/// here; the list and the objects' state are the view's content.
	class GlView
	{
	public:
		GlView() = default;
		GlView(const GlView&) = delete;
		GlView& operator=(const GlView&) = delete;
		virtual ~GlView();

		/// Appends the object; false for null or an object already held.
		bool addObject(GlObject* object);
		/// False when the object is not held.
		bool removeObject(const GlObject* object);
		bool contains(const GlObject* object) const;
		const std::vector<GlObject*>& objects() const { return m_objects; }
		/// The held objects that are visible, in order.
		std::vector<GlObject*> visibleObjects() const;

	private:
		std::vector<GlObject*> m_objects;
	};

	/// A view through one plane of the data. It shows either the 2-D content of that plane or, in 3-D mode,
	/// a slice through 3-D content.
	class GlSliceView : public GlView
	{
	public:
		explicit GlSliceView(bool is3D = false)
		    : m_is3D(is3D)
		{
		}
		/// Whether the view shows 3-D data.
		bool is3D() const { return m_is3D; }
		void setIs3D(bool is3D) { m_is3D = is3D; }

	private:
		bool m_is3D;
	};

	/// A view rendering 3-D content as a volume.
	class GlVolumeView : public GlView
	{
	};
} // namespace Quorvane
