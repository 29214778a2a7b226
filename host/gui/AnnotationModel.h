#pragma once

#include <memory>
#include <vector>

namespace Quorvane
{
	class Data;
	class GlObject;

	/// An annotation the user can select and move: it owns its data and the object that draws it, and hangs
	/// under a piece of data (or at the top).
	class InteractiveObject
	{
	public:
		InteractiveObject(std::unique_ptr<Data> data, std::unique_ptr<GlObject> glObject, Data* parent);
		~InteractiveObject();
		InteractiveObject(const InteractiveObject&) = delete;
		InteractiveObject& operator=(const InteractiveObject&) = delete;

		/// The annotation's data; null for one that is only drawn (a box outline, a picked point).
		Data* data() const { return m_data.get(); }
		/// The drawing object; null for data without one.
		GlObject* glObject() const { return m_glObject.get(); }
		/// The data the annotation belongs to; null at the top of the model.
		Data* parent() const { return m_parent; }
		/// The frame of the parent the annotation shows in; -1 for every frame.
		int frame() const { return m_frame; }

	private:
		friend class AnnotationModel;
		std::unique_ptr<Data> m_data;
		std::unique_ptr<GlObject> m_glObject;
		Data* m_parent;
		int m_frame = -1;
	};

	/// The application's annotations in the order they were added. Point clouds get a GlPointCloud.
	class AnnotationModel
	{
	public:
		AnnotationModel();
		~AnnotationModel();
		AnnotationModel(const AnnotationModel&) = delete;
		AnnotationModel& operator=(const AnnotationModel&) = delete;

		/// Takes the annotation over; null data is ignored (and null returned).
		InteractiveObject* add(std::unique_ptr<Data> data, Data* parent = nullptr);
		/// Takes over an annotation that is only drawn; null is ignored (and null returned).
		InteractiveObject* addDrawn(std::unique_ptr<GlObject> object, Data* parent = nullptr);
		/// The objects under the data (in every frame or one of them), in the order they were added.
		std::vector<InteractiveObject*> getAnnotations(const Data* parent) const;
		/// Every object, in the order they were added.
		std::vector<InteractiveObject*> objects() const;
		std::vector<InteractiveObject*> getAll() const { return objects(); }
		/// Puts the object under another piece of data, in all of its frames; false when the object is not in
		/// this model.
		bool move(InteractiveObject* object, Data* parent);
		/// Shows the object in one frame of its parent only (-1: every frame); false when the object is not in
		/// this model, has no parent or the parent has no such frame.
		bool moveToFrame(InteractiveObject* object, int frame);
		/// Destroys the object; false when it is not in this model.
		bool remove(const InteractiveObject* object);

	private:
		bool holds(const InteractiveObject* object) const;

		std::vector<std::unique_ptr<InteractiveObject>> m_objects;
	};
} // namespace Quorvane
