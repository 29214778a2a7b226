#pragma once

#include <memory>

namespace Quorvane
{
	class MemImage;
	class SharedImage;

	/// Which pixels of an image count (for statistics, display and processing). A mask is immutable once
	/// made, so images may share it.
	class Mask
	{
	public:
		virtual ~Mask();

		/// The mask on the grid of a frame: an unsigned 8-bit, one-channel image holding 1 where a pixel
		/// counts and 0 where it does not (the other way round when inverted).
		virtual std::unique_ptr<MemImage> createMaskImage(const SharedImage& frame, bool inverted) const = 0;
	};

	/// A mask given pixel by pixel by an image placed in the world; non-zero values count. On a frame of
	/// another grid it is sampled at the frame's pixel centres (nearest pixel, nothing counts outside it).
	class ExplicitMask : public Mask
	{
	public:
		explicit ExplicitMask(std::shared_ptr<const SharedImage> image);
		/// Takes the image over as a mask; null for a null image.
		static std::unique_ptr<ExplicitMask> convert(std::unique_ptr<SharedImage> image);

		const SharedImage& maskImage() const { return *m_image; }
		std::unique_ptr<MemImage> createMaskImage(const SharedImage& frame, bool inverted) const override;

	private:
		std::shared_ptr<const SharedImage> m_image;
	};

	/// The pixels whose intensity in the first channel lies in [low, high].
	class IntensityMask : public Mask
	{
	public:
		IntensityMask(double low, double high);
		double low() const { return m_low; }
		double high() const { return m_high; }
		std::unique_ptr<MemImage> createMaskImage(const SharedImage& frame, bool inverted) const override;

	private:
		double m_low;
		double m_high;
	};
} // namespace Quorvane
