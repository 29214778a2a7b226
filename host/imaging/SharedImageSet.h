#pragma once

#include "host/core/Properties.h"
#include "host/imaging/Data.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/TrackingSequence.h"

#include <functional>
#include <memory>
#include <vector>

namespace Quorvane
{
	/// A set of frames sharing one modality and one component list. Index -1 addresses the focus frame.
	class SharedImageSet : public Data, public Selectable
	{
	public:
		/// Flags of clone.
		enum CloneFlags : int
		{
			CloneDeep = 0,          ///< frames (with their pixels), attributes and components
			CloneWithoutFrames = 1, ///< attributes and components, no frames
			CloneSharedFrames = 2,  ///< attributes, components and the same frames: a new set whose pixels are not copied
			CloneIndependent = 4    ///< a deep copy meant to live on its own (outputs)
		};

		SharedImageSet() = default;
		explicit SharedImageSet(std::shared_ptr<SharedImage> img);
		explicit SharedImageSet(std::unique_ptr<MemImage> img);
		~SharedImageSet() override = default;

		Kind kind() const override { return IMAGESET; }

		int size() const override { return static_cast<int>(m_images.size()); }
		bool empty() const { return m_images.empty(); }
		/// The frame at index i; -1 is the focus frame. Null for an index out of range.
		SharedImage* get(int i = -1) const;
		SharedImage* img(int i = -1) const { return get(i); }
		std::shared_ptr<SharedImage> getShared(int i = -1) const;
		MemImage* mem(int i = -1) const;
		const std::vector<std::shared_ptr<SharedImage>>& images() const { return m_images; }

		void add(std::shared_ptr<SharedImage> img);
		void add(std::unique_ptr<MemImage> img);
		bool replace(int i, std::shared_ptr<SharedImage> img);
		bool remove(int i);
		void clear();

		/// Index of the focus frame (0 when unset), clamped to the frames that exist.
		int focusIndex() const;
		void setFocus(int i) override { Selectable::setFocus(i); }
		int focus() const override { return focusIndex(); }

		Modality modality() const override { return m_modality; }
		/// Sets the modality of the set and of every frame.
		void setModality(Modality m);

		/// World-to-image matrix of the focus frame (identity without frames).
		Eigen::Matrix4d matrix() const override { return matrix(-1); }
		/// Sets the matrix of the focus frame.
		void setMatrix(const Eigen::Matrix4d& m) override { setMatrix(m, -1); }
		virtual Eigen::Matrix4d matrix(int i) const;
		virtual void setMatrix(const Eigen::Matrix4d& m, int i);
		/// Every frame gets the same matrix.
		void setMatrixAll(const Eigen::Matrix4d& m);
		Eigen::Matrix4d matrixToWorld() const override;
		Eigen::Matrix4d matrixToWorld(int i) const;

		/// The union of the frames' world extents.
		Geometry::AlignedBox bounds() const override;
		std::string describe() const override { return "SharedImageSet"; }

		/// Whether frame i (-1: the focus frame) has a GPU copy.
		bool hasGl(int i = -1) const
		{
			const SharedImage* s = get(i);
			return s && s->hasGl();
		}

		/// Free-form properties of the set (e.g. "topDown"); copied by clone.
		Properties& properties() { return m_properties; }
		const Properties& properties() const { return m_properties; }

		/// Acquisition times of the frames, when known: either none or one per frame.
		bool hasTimestamps() const { return !m_timestamps.empty() && m_timestamps.size() == m_images.size(); }
		/// The time of frame i; 0 without timestamps.
		double timestamp(int i = -1) const;
		/// Sets the time of frame i; the first call gives every other frame the time 0.
		void setTimestamp(double t, int i = -1);
		/// Gives each frame the time of the source's frame of its index, when the source has times and as many frames
		/// as this set: for a set made frame by frame from another (a prediction, a filtered copy), whose frames belong
		/// to the times of those they were made from. Otherwise the set stays as it is.
		void takeTimestampsFrom(const SharedImageSet& source);

		std::unique_ptr<SharedImageSet> clone(int flags = CloneDeep) const;

	protected:
		/// Copies name, modality, selection and components (not frames).
		void copyAttributesFrom(const SharedImageSet& other);

		std::vector<std::shared_ptr<SharedImage>> m_images;
		Modality m_modality = NA;
		Properties m_properties;
		std::vector<double> m_timestamps;
	};

	/// An image set whose frames can be placed by a tracking sequence instead of their own matrices.
	class TrackedSharedImageSet : public SharedImageSet
	{
	public:
		using SharedImageSet::SharedImageSet;

		/// Whether the frames are placed by tracking.
		bool useTracking() const { return m_useTracking; }
		/// Switches placement by tracking on (with the sequence chosen before, if any) or off.
		void setUseTracking(bool on) { m_useTracking = on; }
		/// Places the frames by sequence `index`; -1 (or an index out of range) goes back to the frames' matrices.
		void setUseTracking(int index);
		/// The sequence in use, -1 for none.
		int trackingInUse() const { return m_useTracking ? m_trackingIndex : -1; }

		/// A tracked set with this set's attributes and components, without frames or sequences.
		std::unique_ptr<TrackedSharedImageSet> cloneWithoutFrames() const;

		/// Appends a sequence (null is ignored); the sequence in use does not change.
		void addTracking(std::unique_ptr<TrackingSequence> sequence);
		int numTracking() const { return static_cast<int>(m_tracking.size()); }
		TrackingSequence* tracking(int i) const;

		/// Whether every frame has a matrix of its own: no tracking in use, or a sequence with one entry per frame.
		bool hasOneToOneMatrixMapping() const;

		/// With a sequence in use: its entry for the frame (by time when both have timestamps, by index otherwise).
		Eigen::Matrix4d matrix(int i) const override;
		/// With a one-to-one sequence in use the sequence's entry changes; otherwise the frame's own matrix.
		void setMatrix(const Eigen::Matrix4d& m, int i) override;
		using SharedImageSet::matrix;
		using SharedImageSet::setMatrix;

	private:
		const TrackingSequence* sequenceInUse() const;

		bool m_useTracking = false;
		int m_trackingIndex = -1;
		std::vector<std::unique_ptr<TrackingSequence>> m_tracking;
	};

	/// A set with the attributes and components of `images` and one new frame per frame of it, of the descriptor
	/// `describe` gives for that frame, with the frame's matrix, modality and time. The pixels are not initialised: the
	/// caller writes every value. With device GPU the frames are GPU frames, made on the calling thread, which
	/// holds the GL context; otherwise CPU frames, made side by side, since fresh memory is mapped in as it is made.
	std::unique_ptr<SharedImageSet> newFramesLike(const SharedImageSet& images,
	                                              const std::function<ImageDescriptor(const SharedImage&)>& describe,
	                                              ImageMath::DeviceStrategy device);
	/// newFramesLike with frames of float intensities (shift 0, scale 1).
	std::unique_ptr<SharedImageSet> newFloatFramesLike(const SharedImageSet& images, ImageMath::DeviceStrategy device);
} // namespace Quorvane
