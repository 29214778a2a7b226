#pragma once

#include "host/core/Parameter.h"
#include "host/core/Random.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Synthesises one training pair for segmenting an object inside a box, anew with every compute():
	/// - the label: a ball on a grid of twice the output size, deformed by a random free-form deformation,
	///   reduced to its largest connected part, fitted to the output box and shrunk into it by random margins of
	///   1 to "pixelMarginRange" pixels ("regressionLabels": its inner distance map, scaled to [0, 1]);
	/// - the image: the smoothed label blends a random region of the input (background) with another one
	///   (foreground, inverted with "fgInversionProbability"), with random contrast and levels and smooth noise,
	///   optionally modulated by the label's Laplacian; the result is inverted half of the time.
	/// Each instance draws from generators of its own, so instances run side by side without sharing state.
	/// Not registered: code creates it directly.
	class GenerateBoxSegmentationTrainingDataAlgorithm : public Algorithm
	{
	public:
		/// The random numbers of one composition.
		struct Blend
		{
			double contrast = 1.0;        ///< k: the foreground texture's contrast factor
			double foregroundLevel = 0.0; ///< b
			double foregroundBlend = 0.0; ///< a: how much the foreground is its level (plus noise) instead of texture
			double backgroundLevel = 0.0; ///< e
			double backgroundBlend = 0.0; ///< d
			double laplacianGate = 0.0;   ///< g: 1 or 0
			double positiveEdge = 0.0;    ///< p: the edge factor where the Laplacian is positive
			double negativeEdge = 0.0;    ///< q: where it is not
		};

		explicit GenerateBoxSegmentationTrainingDataAlgorithm(SharedImageSet& input);
		~GenerateBoxSegmentationTrainingDataAlgorithm() override;

		/// Exactly one entry, an image set.
		static bool createCompatible(const DataList& data, Algorithm** out);

		/// The parameters, then a single-slice input of at least two rows makes the output 2-D (z size 1).
		void configure(const Properties* p) override;

		/// Status Success with a new pair, IncompatibleInput without an input frame, Error (logged) when no blob
		/// can be drawn; a failed run keeps the previous image output.
		void compute() override;
		/// The image, then the label.
		OwningDataList takeOutput() override;

		/// A float image of the grid holding 1 where the integer part of the distance (in pixels) to the centre
		/// (grid / 2, integer halves) is at most 0.3 · the grid's width, 0 elsewhere.
		static std::unique_ptr<SharedImage> makeBall(const Eigen::Vector3i& grid);
		/// Writes, for every pixel, (1 − s)·((1 − d)·bg + d·e) + s·((1 − a)·k·fg + a·(b + z)) into `out`, times
		/// 1 + l·g·(l > 0 ? p : q) with `laplacian`; s, bg, fg, z and l are the pixel's values in the smoothed
		/// label, the textures (first channel) and the noise. All images have the size of `out`.
		static void compose(const SharedImage& smoothLabel, const SharedImage& background, const SharedImage& foreground,
		                    const SharedImage& noise, const SharedImage* laplacian, const Blend& blend, SharedImage& out);

		Parameter<bool> p_regressionLabels{"regressionLabels", true, this};
		Parameter<Eigen::Vector3i> p_outputDimensions{"outputDimensions", Eigen::Vector3i(64, 64, 64), this};
		Parameter<int> p_deformationDivisions{"deformationDivisions", 5, this};
		Parameter<double> p_deformationStrength{"deformationStrength", 100.0, this};
		Parameter<int> p_pixelMarginRange{"pixelMarginRange", 15, this};
		Parameter<double> p_fgInversionProbability{"fgInversionProbability", 0.25, this};
		Parameter<double> p_fgContrastRange{"fgContrastRange", 0.25, this};
		Parameter<bool> p_addLaplacian{"addLaplacian", true, this};

	private:
		/// The largest part of a randomly deformed ball on `grid`, as an unsigned 8-bit mask cropped to the box of
		/// its pixels; null when the connected parts cannot be computed or the ball was deformed away entirely.
		std::unique_ptr<SharedImage> drawBlob(const Eigen::Vector3i& grid, int dimension, bool& failed);
		/// The region of the source at `offset`, resampled to `size` pixels at spacing 1.
		static std::shared_ptr<SharedImage> textureRegion(const SharedImage& source, const Eigen::Vector3i& offset,
		                                                  const Eigen::Vector3i& region, const Eigen::Vector3i& size);
		double uniform() { return m_uniform.getUniformReal<double>(0.0, 1.0); }

		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_imageOutput;
		std::unique_ptr<SharedImageSet> m_labelOutput;
		Random::Generator m_uniform;
		Random::Generator m_normal;
		Random::Generator m_margins;
	};
} // namespace Quorvane::ML
