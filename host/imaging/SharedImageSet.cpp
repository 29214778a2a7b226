/*
 * Manages an ordered list of shared images with optional timestamps and a selection, adds a
 * tracked variant whose matrices can come from a tracking sequence, and builds new frame sets
 * shaped like an existing one. In the accessors an index of -1 stands for the focused image, which
 * focusIndex() resolves. The timestamp list is kept either empty or as long as the image list, so
 * adding and removing change both. The tracked set falls back to the images' own matrices when no
 * sequence is in use.
 */
#include "host/imaging/SharedImageSet.h"

#include "host/imaging/GpuImage.h"

#include <exception>
#include <stdexcept>

namespace Quorvane
{
	SharedImageSet::SharedImageSet(std::shared_ptr<SharedImage> img)
	{
		add(std::move(img));
	}

	SharedImageSet::SharedImageSet(std::unique_ptr<MemImage> img)
	{
		add(std::move(img));
	}

	int SharedImageSet::focusIndex() const
	{
		// A focus outside the list becomes 0, even when there are no images, so the result still
		// needs a check against the size.
		const int f = m_selection.focus();
		return (f >= 0 && f < size()) ? f : 0;
	}

	SharedImage* SharedImageSet::get(int i) const
	{
		return getShared(i).get();
	}

	std::shared_ptr<SharedImage> SharedImageSet::getShared(int i) const
	{
		if (m_images.empty())
			return nullptr;
		if (i == -1)
			i = focusIndex();
		if (i < 0 || i >= size())
			return nullptr;
		return m_images[static_cast<size_t>(i)];
	}

	MemImage* SharedImageSet::mem(int i) const
	{
		auto* s = get(i);
		// This is the non-const mem() of the image, so although this method is const, an existing
		// GPU copy counts as older afterwards.
		return s ? s->mem() : nullptr;
	}

	void SharedImageSet::add(std::shared_ptr<SharedImage> img)
	{
		if (!img)
			throw std::invalid_argument("SharedImageSet::add: null image");
		m_images.push_back(std::move(img));
		// A set without timestamps stays without them; otherwise the new image gets 0.0 to keep
		// the lists equally long.
		if (!m_timestamps.empty())
			m_timestamps.push_back(0.0);
	}

	void SharedImageSet::add(std::unique_ptr<MemImage> img)
	{
		add(std::make_shared<SharedImage>(std::move(img)));
	}

	bool SharedImageSet::replace(int i, std::shared_ptr<SharedImage> img)
	{
		// Unlike the accessors, this takes no -1 for the focused image. The timestamp at i stays
		// and now belongs to the new image.
		if (!img || i < 0 || i >= size())
			return false;
		m_images[static_cast<size_t>(i)] = std::move(img);
		return true;
	}

	bool SharedImageSet::remove(int i)
	{
		if (i < 0 || i >= size())
			return false;
		m_images.erase(m_images.begin() + i);
		// The size test also covers a set without timestamps, where there is nothing to erase.
		if (m_timestamps.size() > static_cast<size_t>(i))
			m_timestamps.erase(m_timestamps.begin() + i);
		// The images after i have moved down by one, so the selection has to be told which index
		// went.
		m_selection.removed(i);
		return true;
	}

	void SharedImageSet::clear()
	{
		m_images.clear();
		m_timestamps.clear();
		m_selection.clear();
		m_selection.setFocus(0);
	}

	void SharedImageSet::setModality(Modality m)
	{
		m_modality = m;
		// Reaches only the images present now; add() leaves the modality of a later image as it
		// is.
		for (auto& img : m_images)
			img->setModality(m);
	}

	Eigen::Matrix4d SharedImageSet::matrix(int i) const
	{
		auto* s = get(i);
		return s ? s->matrix() : Eigen::Matrix4d::Identity();
	}

	void SharedImageSet::setMatrix(const Eigen::Matrix4d& m, int i)
	{
		if (auto* s = get(i))
			s->setMatrix(m);
	}

	double SharedImageSet::timestamp(int i) const
	{
		if (i == -1)
			i = focusIndex();
		return hasTimestamps() && i >= 0 && i < size() ? m_timestamps[size_t(i)] : 0.0;
	}

	void SharedImageSet::setTimestamp(double t, int i)
	{
		if (i == -1)
			i = focusIndex();
		if (i < 0 || i >= size())
			return;
		// The first timestamp fills the whole list: setting 2.5 at index 1 of three untimed images
		// gives 0.0, 2.5, 0.0.
		m_timestamps.resize(m_images.size(), 0.0);
		m_timestamps[size_t(i)] = t;
	}

	void SharedImageSet::takeTimestampsFrom(const SharedImageSet& source)
	{
		// With differing counts the timestamps could not be matched to images, so this set keeps
		// what it has.
		if (source.hasTimestamps() && source.size() == size())
			m_timestamps = source.m_timestamps;
	}

	void SharedImageSet::setMatrixAll(const Eigen::Matrix4d& m)
	{
		for (auto& img : m_images)
			img->setMatrix(m);
	}

	Eigen::Matrix4d SharedImageSet::matrixToWorld() const
	{
		return matrixToWorld(-1);
	}

	Eigen::Matrix4d SharedImageSet::matrixToWorld(int i) const
	{
		auto* s = get(i);
		return s ? s->matrixToWorld() : Eigen::Matrix4d::Identity();
	}

	Geometry::AlignedBox SharedImageSet::bounds() const
	{
		Geometry::AlignedBox box;
		for (const auto& img : m_images)
		{
			// The box of the pixel centres grown by half a pixel, i.e. the full extent of the grid.
			const Eigen::Vector3d half = 0.5 * img->descriptor().extent();
			// An extent of (10, 20, 2) gives corners at ±(5, 10, 1) around the image origin. The
			// box is transformed before it is added, because images may be placed differently.
			box.addBox(Geometry::AlignedBox(-half, half).transformed(img->matrixToWorld()));
		}
		return box;
	}

	void SharedImageSet::copyAttributesFrom(const SharedImageSet& other)
	{
		// Frames, timestamps and selection are left out, as they only make sense together with the
		// images.
		m_name = other.m_name;
		m_modality = other.m_modality;
		m_components = other.m_components;
		m_properties = other.m_properties;
	}

	std::unique_ptr<SharedImageSet> SharedImageSet::clone(int flags) const
	{
		auto c = std::make_unique<SharedImageSet>();
		c->copyAttributesFrom(*this);
		// Returns before timestamps and selection are copied, since both refer to frames that the
		// copy does not have.
		if (flags == CloneWithoutFrames)
			return c;
		// The copy then points at the same SharedImage objects, so setMatrix() or setModality() on
		// one set shows in the other.
		if (flags == CloneSharedFrames)
			c->m_images = m_images;
		else
			for (const auto& img : m_images)
				c->m_images.push_back(img->clone());
		c->m_timestamps = m_timestamps;
		c->m_selection = m_selection;
		return c;
	}

	void TrackedSharedImageSet::setUseTracking(int index)
	{
		if (index < 0 || index >= numTracking())
		{
			// An index out of range, such as -1, switches tracking off.
			m_useTracking = false;
			m_trackingIndex = -1;
			return;
		}
		m_useTracking = true;
		m_trackingIndex = index;
	}

	std::unique_ptr<TrackedSharedImageSet> TrackedSharedImageSet::cloneWithoutFrames() const
	{
		auto c = std::make_unique<TrackedSharedImageSet>();
		// Tracking sequences are not copied, just as the frames are not.
		c->copyAttributesFrom(*this);
		return c;
	}

	void TrackedSharedImageSet::addTracking(std::unique_ptr<TrackingSequence> sequence)
	{
		if (sequence)
			m_tracking.push_back(std::move(sequence));
	}

	TrackingSequence* TrackedSharedImageSet::tracking(int i) const
	{
		return i >= 0 && i < numTracking() ? m_tracking[size_t(i)].get() : nullptr;
	}

	const TrackingSequence* TrackedSharedImageSet::sequenceInUse() const
	{
		// Null when tracking is off and also when the stored index has no sequence.
		return m_useTracking ? tracking(m_trackingIndex) : nullptr;
	}

	bool TrackedSharedImageSet::hasOneToOneMatrixMapping() const
	{
		// Without tracking the matrices are those of the images, one for each.
		if (!m_useTracking)
			return true;
		const TrackingSequence* s = sequenceInUse();
		return s && s->size() == size();
	}

	Eigen::Matrix4d TrackedSharedImageSet::matrix(int i) const
	{
		const TrackingSequence* s = sequenceInUse();
		if (!s || s->empty())
			return SharedImageSet::matrix(i);
		if (i == -1)
			i = focusIndex();
		// With timestamps on both sides the sequence is asked by time, so it may hold more or
		// fewer matrices than there are images. Otherwise the image index is used directly, which
		// is why -1 is resolved first.
		if (s->hasTimestamps() && hasTimestamps())
			return s->matrixAt(timestamp(i));
		return s->matrix(i);
	}

	void TrackedSharedImageSet::setMatrix(const Eigen::Matrix4d& m, int i)
	{
		if (i == -1)
			i = focusIndex();
		// The mapping also counts as one to one without tracking, hence the second test. When both
		// hold, sequenceInUse() was not null, so m_trackingIndex is a valid index here.
		if (hasOneToOneMatrixMapping() && m_useTracking)
			m_tracking[size_t(m_trackingIndex)]->setMatrix(i, m);
		else
			SharedImageSet::setMatrix(m, i);
	}

	// Frames for the CPU come uninitialised, so the caller has to write every pixel.
	std::unique_ptr<SharedImageSet> newFramesLike(const SharedImageSet& images,
	                                              const std::function<ImageDescriptor(const SharedImage&)>& describe,
	                                              ImageMath::DeviceStrategy device)
	{
		const int n = images.size();
		std::vector<ImageDescriptor> descriptors;
		// The descriptors are collected first, so if describe throws, no frame has been allocated
		// yet.
		for (const auto& frame : images.images())
			descriptors.push_back(describe(*frame));
		std::vector<std::shared_ptr<SharedImage>> frames(static_cast<size_t>(n));
		if (device == ImageMath::GPU)
		{
			for (int i = 0; i < n; ++i)
				frames[size_t(i)] = std::make_shared<SharedImage>(GpuImage::create(descriptors[size_t(i)]));
		}
		else
		{
			// On the calling thread: the buffers are not touched here, and malloc's arenas of worker threads hand
			// freed frames back to the kernel, so that the next frames of the size fault in fresh pages again.
			for (int i = 0; i < n; ++i)
				frames[size_t(i)] = std::make_shared<SharedImage>(MemImage::create(descriptors[size_t(i)], MemImage::Fill::Uninitialized));
		}
		// Brings over name, modality, components and properties; the new frames are added below.
		std::unique_ptr<SharedImageSet> out = images.clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < n; ++i)
		{
			frames[size_t(i)]->setMatrix(images.matrix(i));
			frames[size_t(i)]->setModality(images.get(i)->modality());
			out->add(std::move(frames[size_t(i)]));
		}
		// Has to follow the adds, because the timestamps are taken only when both sets have the
		// same number of images.
		out->takeTimestampsFrom(images);
		return out;
	}

	std::unique_ptr<SharedImageSet> newFloatFramesLike(const SharedImageSet& images, ImageMath::DeviceStrategy device)
	{
		return newFramesLike(
		    images,
		    [](const SharedImage& frame)
		    {
			    // Shift 0 and scale 1 make stored numbers equal to values: a stored 2.5 loads as
			    // 2.5 / 1 - 0 = 2.5. The rest of the descriptor is kept from the source frame.
			    ImageDescriptor d = frame.descriptor();
			    d.pixelType = PixelType::Float;
			    d.shift = 0.0;
			    d.scale = 1.0;
			    return d;
		    },
		    device);
	}
} // namespace Quorvane
