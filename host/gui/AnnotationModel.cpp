/*
 * Keeps the annotations of the application in one vector that owns them and hands out plain
 * pointers as handles. Adding wraps data, a drawing object or both in an InteractiveObject; moving
 * and removing accept a handle only after finding it in that vector. A handle stays valid while
 * other objects come and go, because the vector holds pointers to separately allocated objects.
 */
#include "host/gui/AnnotationModel.h"

#include "host/gui/GlObject.h"
#include "host/gui/GlPointCloud.h"
#include "host/imaging/PointCloud.h"

#include <algorithm>

namespace Quorvane
{
	InteractiveObject::InteractiveObject(std::unique_ptr<Data> data, std::unique_ptr<GlObject> glObject, Data* parent)
	    : m_data(std::move(data))
	    , m_glObject(std::move(glObject))
	    , m_parent(parent)
	{
	}

	// The drawing object refers to the data: it goes first.
	InteractiveObject::~InteractiveObject()
	{
		m_glObject.reset();
	}

	AnnotationModel::AnnotationModel() = default;
	AnnotationModel::~AnnotationModel() = default;

	InteractiveObject* AnnotationModel::add(std::unique_ptr<Data> data, Data* parent)
	{
		if (!data)
			return nullptr;
		std::unique_ptr<GlObject> gl;
		if (auto* cloud = dynamic_cast<PointCloud*>(data.get()))
		{
			// The drawing object keeps working with this address after the move below, since
			// moving a unique_ptr transfers ownership and leaves the data where it is.
			gl = std::make_unique<GlPointCloud>(cloud);
			gl->setName(cloud->name());
		}
		m_objects.push_back(std::make_unique<InteractiveObject>(std::move(data), std::move(gl), parent));
		return m_objects.back().get();
	}

	InteractiveObject* AnnotationModel::addDrawn(std::unique_ptr<GlObject> object, Data* parent)
	{
		if (!object)
			return nullptr;
		m_objects.push_back(std::make_unique<InteractiveObject>(nullptr, std::move(object), parent));
		return m_objects.back().get();
	}

	std::vector<InteractiveObject*> AnnotationModel::getAnnotations(const Data* parent) const
	{
		std::vector<InteractiveObject*> out;
		for (const auto& o : m_objects)
			if (o->parent() == parent)
				out.push_back(o.get());
		return out;
	}

	std::vector<InteractiveObject*> AnnotationModel::objects() const
	{
		std::vector<InteractiveObject*> out;
		for (const auto& o : m_objects)
			out.push_back(o.get());
		return out;
	}

	bool AnnotationModel::holds(const InteractiveObject* object) const
	{
		return object && std::any_of(m_objects.begin(), m_objects.end(), [&](const auto& o) { return o.get() == object; });
	}

	bool AnnotationModel::move(InteractiveObject* object, Data* parent)
	{
		if (!holds(object))
			return false;
		object->m_parent = parent;
		// A frame index counts within the old parent, so it is dropped with it.
		object->m_frame = -1;
		return true;
	}

	bool AnnotationModel::moveToFrame(InteractiveObject* object, int frame)
	{
		// The parent is tested for null before its size is asked. With a parent of size 5, frames
		// -1 to 4 pass and 5 is refused.
		if (!holds(object) || !object->m_parent || frame < -1 || frame >= object->m_parent->size())
			return false;
		object->m_frame = frame;
		return true;
	}

	bool AnnotationModel::remove(const InteractiveObject* object)
	{
		const auto it = std::find_if(m_objects.begin(), m_objects.end(), [&](const auto& o) { return o.get() == object; });
		if (it == m_objects.end())
			return false;
		m_objects.erase(it);
		return true;
	}
} // namespace Quorvane
