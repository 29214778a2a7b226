/*
 * Readies CPU memory as the destination of an expression and drives the assignment of an
 * expression to the frames of an image set. The loop knows a frame's work only through FrameWork
 * and calls it in a fixed order: validate, then either assignOnImage, or prepare followed by
 * sources and run. Each stage finishes for all frames concerned before the next begins, so the CPU
 * jobs can be compared with each other before they start.
 */
#include "host/imagemath/Assignment.h"

#include "host/core/ThreadPool.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

namespace Quorvane::ImageMath::internal
{
	LoopShape prepareStoreTarget(StoreTarget& target, MemImage& mem, bool raw, const std::vector<int>& channels, const BlockGeometry* block)
	{
		const ImageDescriptor& d = mem.descriptor();
		target.mem = &mem;
		target.raw = raw;
		LoopShape shape{d.width, d.height, d.slices};
		// An empty list passes and leaves the map empty; PreparedAssignment then uses the image's
		// own channel count.
		for (int c : channels)
			if (c < 0 || c >= d.channels)
				throw std::invalid_argument(fmt::format("ImageMath: channel {} is written in an image of {} channels", c, d.channels));
		target.channelMap = channels;
		if (block)
		{
			// The end is exclusive: at width 100, offset 60 with size 40 passes, offset 61 throws.
			for (int a = 0; a < 3; ++a)
				if (block->offset[a] < 0 || block->size[a] < 0 || block->offset[a] + block->size[a] > d.dimensions()[a])
					throw std::invalid_argument(
					    fmt::format("ImageMath: the block at ({}, {}, {}) of size {}x{}x{} does not lie inside the {}x{}x{} target",
					                block->offset[0], block->offset[1], block->offset[2], block->size[0], block->size[1], block->size[2],
					                d.width, d.height, d.slices));
			target.block = true;
			target.geometry = *block;
			shape = block->loopShape();
		}
		return shape;
	}

	void assignFrames(SharedImageSet& set, MemImage* (*check)(SharedImage&), MakeFrameWork make, const void* context)
	{
		const int n = set.size();
		const Selection selection = set.selection();
		// Every frame's operands are checked (frame counts, extents, channels) before the first frame is written,
		// so that a set that does not fit fails as a whole and leaves the target as it was.
		std::vector<std::unique_ptr<FrameWork>> frames;
		for (int i = 0; i < n; ++i)
		{
			// The index i still counts unselected frames, so target frame i is paired with frame i
			// of the expression.
			if (!selection.isEmpty() && !selection.isSelected(i))
				continue;
			SharedImage* img = set.get(i);
			std::unique_ptr<FrameWork> frame = make(context, size_t(i), *img);
			frame->validate(img->descriptor());
			frames.push_back(std::move(frame));
		}

		std::vector<std::unique_ptr<FrameWork>> cpuFrames;
		for (auto& frame : frames)
		{
			SharedImage* img = frame->image;
			const DeviceStrategy targetStrategy = leafStrategy(img->descriptor());
			const DeviceStrategy exprStrategy = frame->strategy();
			// An expression that can run anywhere follows the target: it goes to the GPU only if
			// the image already has GL data.
			if (targetStrategy != CPU && (exprStrategy == GPU || (exprStrategy == Any && img->hasGl())))
			{
				frame->assignOnImage(targetStrategy);
				continue;
			}
			MemImage* mem = check(*img);
			if (!mem)
				continue;
			frame->prepare(*mem);
			cpuFrames.push_back(std::move(frame));
		}

		// Frames run concurrently: none may read what another one writes.
		std::vector<std::vector<LeafSource>> reads;
		reads.reserve(cpuFrames.size());
		for (const auto& frame : cpuFrames)
			reads.push_back(frame->sources());
		for (size_t a = 0; a < cpuFrames.size(); ++a)
			for (size_t b = 0; b < cpuFrames.size(); ++b)
				if (a != b)
					for (const LeafSource& src : reads[a])
						if (src.memory && src.memory == cpuFrames[b]->image->mem())
							throw std::invalid_argument("ImageMath: a frame of the target image set is read while another frame is written");

		if (cpuFrames.size() == 1)
		{
			cpuFrames.front()->run(0);
			cpuFrames.front()->image->setDirtyMem();
		}
		else if (cpuFrames.size() > 1)
		{
			// Splits the threads between frames: 16 threads over 3 frames give 5 each, 4 over 10
			// give the minimum of 1.
			const int threadsEach = std::max(1, defaultThreadCount() / static_cast<int>(cpuFrames.size()));
			Threading::TaskGroup group(Threading::ThreadPool::global());
			for (auto& frame : cpuFrames)
			{
				FrameWork* f = frame.get();
				group.run(
				    [f, threadsEach]()
				    {
					    f->run(threadsEach);
					    f->image->setDirtyMem();
				    });
			}
			// The tasks hold raw pointers into cpuFrames, so they must finish before it is
			// destroyed.
			group.wait();
		}
	}
} // namespace Quorvane::ImageMath::internal
