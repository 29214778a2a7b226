/*
 * Synthesises one training pair, an image and its label, from a single source frame. compute() has
 * drawBlob() deform a ball into a random shape, fits that shape into the output box with margins,
 * and uses the smoothed result to blend two random regions of the source into foreground and
 * background. The label is the mask itself or, on request, a depth map made from it. Three random
 * generators supply the uniform, normal and margin draws, so the order of calls to each decides
 * what a given seed produces.
 */
#include "ml/algorithms/GenerateBoxSegmentationTrainingDataAlgorithm.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/FreeFormDeformation.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/AlgorithmUtils.h"
#include "host/imaging/algorithms/BakeDeformationAlgorithm.h"
#include "host/imaging/algorithms/BoxFilters.h"
#include "host/imaging/algorithms/ConnectedComponentsAlgorithm.h"
#include "host/imaging/algorithms/DistanceTransformAlgorithm.h"
#include "host/imaging/algorithms/GaussFilters.h"
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/algorithms/LaplacianFilters.h"

#include <cmath>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kGenerateBoxSegmentationTrainingDataAlgorithmCategory = "ML.GenerateBoxSegmentationTrainingDataAlgorithm";
		/// Draws of a blob before giving up: one is deformed out of its grid only by absurd strengths.
		constexpr int kBlobAttempts = 20;
		// Distinct seeds, so that the uniform, normal and margin draws do not repeat one another.
		constexpr uint64_t kNormalSeed = Random::Pcg64Engine::defaultSeed ^ 0x9e3779b97f4a7c15ULL;
		constexpr uint64_t kMarginSeed = Random::Pcg64Engine::defaultSeed ^ 0xbf58476d1ce4e5b9ULL;

		/// An image that takes over a CPU image, at spacing 1.
		std::shared_ptr<SharedImage> unitSpaced(std::unique_ptr<MemImage> mem)
		{
			// Label, textures and source all pass through here, so that they share one spacing
			// whatever the frame had. The pointer must not be null; the spacing is set before
			// ownership moves on.
			ImageDescriptor d = mem->descriptor();
			d.setSpacing(Eigen::Vector3d::Ones(), true);
			mem->setDescriptor(d);
			return std::make_shared<SharedImage>(std::move(mem));
		}

		// Valid for float images only: the cast does not check the pixel type.
		float* floats(SharedImage& image)
		{
			return static_cast<float*>(image.mem()->data());
		}

		// A single row does not count as planar, so for such input the third output dimension
		// stays as configured.
		bool isPlanar(const ImageDescriptor& d)
		{
			return d.slices <= 1 && d.height >= 2;
		}
	} // namespace

	GenerateBoxSegmentationTrainingDataAlgorithm::GenerateBoxSegmentationTrainingDataAlgorithm(SharedImageSet& input)
	    : m_input(&input)
	    , m_normal(kNormalSeed)
	    , m_margins(kMarginSeed)
	{
		p_regressionLabels.setLabel("Regression Labels");
		p_outputDimensions.setLabel("Output Dimensions");
		p_deformationDivisions.setLabel("Shape Deformation Divisions");
		p_deformationStrength.setLabel("Shape Deformation Strength");
		p_pixelMarginRange.setLabel("Margin Range");
		p_pixelMarginRange.setAttribute("suffix", " pixels");
		p_fgInversionProbability.setLabel("Contrast Inversion Probability");
		p_fgContrastRange.setLabel("Contrast Range");
		p_addLaplacian.setLabel("Add Laplacian");
		configureDefaults();
	}

	GenerateBoxSegmentationTrainingDataAlgorithm::~GenerateBoxSegmentationTrainingDataAlgorithm() = default;

	bool GenerateBoxSegmentationTrainingDataAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		SharedImageSet* set = data.size() == 1 ? data.getImage() : nullptr;
		if (!set)
			return false;
		if (out)
			*out = new GenerateBoxSegmentationTrainingDataAlgorithm(*set);
		return true;
	}

	void GenerateBoxSegmentationTrainingDataAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		// The base class reads the parameters first; flattening the third dimension before that
		// would be overwritten. compute() repeats the step on a local copy, which covers
		// parameters set directly.
		Algorithm::configure(p);
		if (m_input && m_input->get(-1) && isPlanar(m_input->get(-1)->descriptor()))
		{
			Eigen::Vector3i n = p_outputDimensions.value();
			n[2] = 1;
			p_outputDimensions = n;
		}
	}

	OwningDataList GenerateBoxSegmentationTrainingDataAlgorithm::takeOutput()
	{
		OwningDataList out;
		// The image comes first and the label second; callers tell them apart by this order.
		out.add(std::move(m_imageOutput));
		out.add(std::move(m_labelOutput));
		return out;
	}

	std::unique_ptr<SharedImage> GenerateBoxSegmentationTrainingDataAlgorithm::makeBall(const Eigen::Vector3i& grid)
	{
		auto ball = std::make_unique<SharedImage>(ImageDescriptor(PixelType::Float, grid, 1));
		float* px = floats(*ball);
		const Eigen::Vector3i c = grid / 2;
		// The radius is 30% of the x extent, and the other axes do not enter into it: a 128-pixel
		// axis gives 38.4 around centre 64. A y or z axis much shorter than x therefore cuts the
		// ball.
		const double radius = grid[0] * 0.6 * 0.5;
		const int w = grid[0], h = grid[1], n = grid[2];
#pragma omp parallel for schedule(static)
		// Slices write to separate pixels, so the threads need no lock.
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const int dx = x - c[0], dy = y - c[1], dz = z - c[2];
					// Truncation widens the ball slightly: at 38.9 pixels the distance becomes 38
					// and still passes a radius of 38.4.
					const int distance = int(std::sqrt(double(dx * dx + dy * dy + dz * dz)));
					px[(size_t(z) * size_t(h) + size_t(y)) * size_t(w) + size_t(x)] = distance <= radius ? 1.0f : 0.0f;
				}
		return ball;
	}

	void GenerateBoxSegmentationTrainingDataAlgorithm::compose(const SharedImage& smoothLabel, const SharedImage& background,
	                                                           const SharedImage& foreground, const SharedImage& noise,
	                                                           const SharedImage* laplacian, const Blend& b, SharedImage& out)
	{
		using namespace ImageMath;
		// The smoothed label s weighs the two sides: 0 gives pure background, 1 pure foreground,
		// and the soft rim a mixture. Only the first channel of each texture is used. For s = 1,
		// contrast 1.2, texture 0.5, blend 0.25, level 0.8 and no noise, the value is 0.75 * 1.2 *
		// 0.5 + 0.25 * 0.8 = 0.65.
		const auto s = makeArray(smoothLabel), z = makeArray(noise);
		const auto bg = makeArray(background).channel(0), fg = makeArray(foreground).channel(0);
		const auto value = (1.0 - s) * ((1.0 - b.backgroundBlend) * bg + b.backgroundBlend * b.backgroundLevel) +
		                   s * ((1.0 - b.foregroundBlend) * b.contrast * fg + b.foregroundBlend * (b.foregroundLevel + z));
		if (laplacian)
		{
			// Scales the value near the label's edge, with separate strengths for positive and
			// other Laplacian values. A gate of 0 makes the factor 1 and so switches the effect
			// off; with gate 1, l = 0.5 and positiveEdge = -0.4 the factor is 0.8.
			const auto l = makeArray(*laplacian);
			makeArray(out) = (value * (1.0 + l * b.laplacianGate * (l > 0.0).select(b.positiveEdge, b.negativeEdge))).forceCPU();
		}
		else
			makeArray(out) = value.forceCPU();
	}

	// Has three outcomes: a cropped mask, null with failed unset when the draw was empty and
	// another may work, and null with failed set when a step broke and a retry is pointless.
	std::unique_ptr<SharedImage> GenerateBoxSegmentationTrainingDataAlgorithm::drawBlob(const Eigen::Vector3i& grid, int dimension,
	                                                                                    bool& failed)
	{
		auto ballSet = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(makeBall(grid)));
		SharedImage& ball = *ballSet->get(0);

		// A random free-form deformation of 2 to deformationDivisions subdivisions per axis.
		const int s = std::max(1, int(uniform() * (p_deformationDivisions.value() - 2)) + 2);
		auto deformation = std::make_shared<FreeFormDeformation>(ball);
		// The lower bound of 1 on s matters for small settings: with 0 divisions a draw of 0.9
		// gives int(-1.8) + 2 = 1. Planar data gets no subdivision along z, and its z displacement
		// stays 0 below.
		deformation->setSubdivisions(dimension == 3 ? Eigen::Vector3i(s, s, s) : Eigen::Vector3i(s, s, 0), true);
		const Eigen::Vector3i points = deformation->gridSize();
		const float strength = static_cast<float>(p_deformationStrength.value());
		for (int z = 0; z < points[2]; ++z)
			for (int y = 0; y < points[1]; ++y)
				for (int x = 0; x < points[0]; ++x)
				{
					// Each component lies within half the strength of zero: strength 40 and a draw
					// of 0.9 move the point by 16.
					Eigen::Vector3d displacement = Eigen::Vector3d::Zero();
					for (int a = 0; a < dimension; ++a)
						displacement[a] = (static_cast<float>(uniform()) - 0.5f) * strength;
					deformation->setDisplacement(Eigen::Vector3i(x, y, z), displacement);
				}
		ball.setDeformation(deformation);

		// The algorithm holds a plain pointer to the ball set, so the set is handed to
		// m_labelOutput only after the bake is done.
		BakeDeformationAlgorithm bake(ballSet.get());
		bake.setAdjustSize(false);
		bake.setNearestInterpolation(false);
		bake.setWrap(TextureWrap::ClampToEdge);
		bake.compute();
		std::unique_ptr<SharedImageSet> blobSet = bake.takeOutput().extractFirstImage();
		// The ball, with its deformation, is the label until a blob replaces it.
		m_labelOutput = std::move(ballSet);
		if (!blobSet)
		{
			failed = true;
			QV_LOG_ERROR(kGenerateBoxSegmentationTrainingDataAlgorithmCategory, "Could not bake the deformation of the blob");
			return nullptr;
		}
		blobSet->setModality(Data::LABEL);
		blobSet->setMatrixAll(Eigen::Matrix4d::Identity());

		// Strong deformation can tear the ball into pieces. Keeping one component makes the box
		// below enclose a single connected shape; the threshold cuts the interpolated rim between
		// 0 and 1.
		Properties components;
		components.setParam("threshold", 0.5f);
		components.setParam("maxNumberComponents", 1);
		components.setParam("outputComponentIndices", true);
		std::optional<OwningDataList> largest = AlgorithmUtils::execute<ConnectedComponentsAlgorithm>(DataList{blobSet.get()}, components);
		const std::unique_ptr<SharedImageSet> part = largest && largest->size() == 1 ? largest->extractFirstImage() : nullptr;
		if (!part || !part->get(0))
		{
			failed = true;
			return nullptr;
		}
		// Reduces the component's index to a plain 0 or 1 mask.
		const std::unique_ptr<SharedImage> mask = (ImageMath::makeArray(*part->get(0)) > 0.0).evaluateIntoImage<uint8_t>();

		// The box of the part's pixels; a ball deformed out of its grid leaves none and is drawn again.
		const ImageDescriptor& d = mask->descriptor();
		const auto* px = static_cast<const uint8_t*>(static_cast<const SharedImage&>(*mask).mem()->data());
		// Start values that are inside out: if no pixel is set, hi stays at -1 and below lo, which
		// the test after the loop recognises as empty.
		Eigen::Vector3i lo = d.dimensions(), hi = -Eigen::Vector3i::Ones();
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					if (px[d.index(x, y, z)])
					{
						lo = lo.cwiseMin(Eigen::Vector3i(x, y, z));
						hi = hi.cwiseMax(Eigen::Vector3i(x, y, z));
					}
		if ((hi.array() < lo.array()).any())
			return nullptr;
		// Both corners belong to the box, hence the added one: from 10 to 19 it is 10 pixels wide.
		return std::make_unique<SharedImage>(
		    ImageProcessing::createCropped(*static_cast<const SharedImage&>(*mask).mem(), lo, hi - lo + Eigen::Vector3i::Ones()));
	}

	std::shared_ptr<SharedImage> GenerateBoxSegmentationTrainingDataAlgorithm::textureRegion(const SharedImage& source,
	                                                                                         const Eigen::Vector3i& offset,
	                                                                                         const Eigen::Vector3i& region,
	                                                                                         const Eigen::Vector3i& size)
	{
		// The region must lie inside the source. It is stretched to the full output size, so its
		// random extent also varies the scale of the texture.
		const auto cropped = ImageProcessing::createCropped(*source.mem(), offset, region);
		return unitSpaced(ImageProcessing::createResampledToDimensions(*cropped, size, true, true));
	}

	void GenerateBoxSegmentationTrainingDataAlgorithm::compute()
	{
		setStatus(Error);
		const SharedImage* frame = m_input ? m_input->get(-1) : nullptr;
		if (!frame)
		{
			setStatus(IncompatibleInput);
			return;
		}
		const ImageDescriptor& sourceDescriptor = frame->descriptor();
		const int dimension = sourceDescriptor.slices > 1 ? 3 : 2;
		Eigen::Vector3i n = p_outputDimensions.value();
		// Set before the range check, so a planar source is accepted even with a third dimension
		// of 0.
		if (isPlanar(sourceDescriptor))
			n[2] = 1;
		if ((n.array() < 1).any())
		{
			QV_LOG_ERROR(kGenerateBoxSegmentationTrainingDataAlgorithmCategory, "Output dimensions must be positive, got [{}, {}, {}]", n[0], n[1], n[2]);
			return;
		}
		// Doubling gives the ball room to deform: an output width of 64 gives a grid of 128 with a
		// ball about 77 wide, leaving some 25 pixels on either side along x.
		Eigen::Vector3i grid = n;
		for (int a = 0; a < dimension; ++a)
			grid[a] *= 2;

		// The label: a blob fitted to the box, shrunk into it by random margins.
		std::unique_ptr<SharedImage> blob;
		bool failed = false;
		// Ends at the first blob, at a hard failure or when the attempts run out; only the last
		// case is logged below.
		for (int attempt = 0; attempt < kBlobAttempts && !blob && !failed; ++attempt)
			blob = drawBlob(grid, dimension, failed);
		if (!blob)
		{
			if (!failed)
				QV_LOG_ERROR(kGenerateBoxSegmentationTrainingDataAlgorithmCategory, "No blob could be drawn in {} attempts: the deformation moves the ball out of its grid",
				             kBlobAttempts);
			return;
		}
		const int range = p_pixelMarginRange.value();
		Eigen::Vector3i before = Eigen::Vector3i::Zero(), after = Eigen::Vector3i::Zero();
		// The added 1 keeps a border on each side: a range of 10 gives margins from 1 to 10.
		// Unused axes keep 0.
		for (int a = 0; a < dimension; ++a)
		{
			before[a] = int(m_margins.getUniformReal<double>(0.0, 1.0) * range + 1);
			after[a] = int(m_margins.getUniformReal<double>(0.0, 1.0) * range + 1);
		}
		// The crop is stretched to fill the box on every axis, without keeping its proportions.
		// Padding then enlarges it and the second resampling brings it back: 64 with margins 3 and
		// 5 becomes 72, and scaled to 64 the blob spans about 57 pixels.
		const auto fitted = ImageProcessing::createResampledToDimensions(*static_cast<const SharedImage&>(*blob).mem(), n, true, true);
		const auto padded = ImageProcessing::createPadded(*fitted, before, after, PaddingMode::Zero);
		const std::shared_ptr<SharedImage> label = unitSpaced(ImageProcessing::createResampledToDimensions(*padded, n, true, true));
		const ImageDescriptor& labelDescriptor = label->descriptor();

		// Smoothed label and its Laplacian.
		const std::shared_ptr<SharedImage> labelFloat = unitSpaced(
		    ImageProcessing::createFloat(*static_cast<const SharedImage&>(*label).mem(), ImageProcessing::FloatNormalization::None));
		// The softened copy serves as the blending weight only; the label that is handed out keeps
		// its own edge.
		auto smooth = std::make_shared<SharedImage>(labelFloat->descriptor());
		(n[2] > 1 ? Filters::boxFilter3d : Filters::boxFilter2d)(floats(*labelFloat), floats(*smooth), n[0], n[1], n[2], 1, 5);
		// Stays null when the option is off, which tells compose() to leave out the edge term.
		std::shared_ptr<SharedImage> laplacian;
		if (p_addLaplacian.value())
		{
			laplacian = std::make_shared<SharedImage>(labelFloat->descriptor());
			(n[2] > 1 ? Filters::laplacianFilter3d : Filters::laplacianFilter2d)(floats(*labelFloat), floats(*laplacian), n[0], n[1], n[2],
			                                                                     1, Filters::RepeatEdge);
		}

		// Two regions of the source of one random size, at least a pixel on every axis, as textures.
		const std::shared_ptr<SharedImage> source =
		    unitSpaced(ImageProcessing::createFloat(*frame->mem(), ImageProcessing::FloatNormalization::MinMax));
		const Eigen::Vector3i sourceSize = sourceDescriptor.dimensions();
		// A side covers between 5% and 55% of the source, so 200 pixels give roughly 10 to 110. On
		// a short axis the result can truncate to 0: 10 pixels and a draw of 0.02 give int(0.6),
		// which is drawn again.
		Eigen::Vector3i region = Eigen::Vector3i::Ones();
		for (int a = 0; a < dimension; ++a)
		{
			// An axis of one pixel has no smaller region; any longer one has, and is drawn until it is not empty.
			if (sourceSize[a] >= 2)
				do
					region[a] = int((0.05 + 0.5 * uniform()) * sourceSize[a]);
				while (region[a] < 1);
		}
		const auto offset = [&]
		{
			// Scaling by the free space keeps the region inside the source: for 200 pixels and a
			// region of 50 the offset stays within 150.
			Eigen::Vector3i o = Eigen::Vector3i::Zero();
			for (int a = 0; a < dimension; ++a)
				o[a] = int(uniform() * (sourceSize[a] - region[a]));
			return o;
		};
		// Each call of offset() draws afresh, so the two textures usually come from different
		// places. Both are copies, so inverting the foreground leaves the background as it is.
		const std::shared_ptr<SharedImage> background = textureRegion(*source, offset(), region, n);
		const std::shared_ptr<SharedImage> foreground = textureRegion(*source, offset(), region, n);
		if (uniform() < p_fgInversionProbability.value())
			ImageProcessing::computeInverted(*foreground->mem());

		// The draws follow one another from a single generator, so reordering these lines changes
		// the data for the same seed. A contrast range of 0.5 gives factors from 0.75 to 1.25. The
		// background blend is halved, which keeps at least half of its texture, while the
		// foreground can fade to a nearly flat level.
		Blend blend;
		blend.contrast = 1.0 + p_fgContrastRange.value() * (uniform() - 0.5);
		blend.foregroundLevel = uniform();
		blend.foregroundBlend = uniform();
		blend.backgroundLevel = uniform();
		blend.backgroundBlend = 0.5 * uniform();
		blend.laplacianGate = uniform() > 0.5 ? 1.0 : 0.0;
		blend.positiveEdge = 2.0 * uniform() - 1.0;
		blend.negativeEdge = 2.0 * uniform() - 1.0;

		// Smooth noise of a random amplitude.
		const double amplitude = m_normal.getNormal<double>(0.0, 1.0);
		std::vector<float> white(size_t(labelDescriptor.numberOfElements()));
		for (float& v : white)
			v = static_cast<float>(0.1 * amplitude * m_normal.getNormal<double>(0.0, 1.0));
		auto noise = std::make_shared<SharedImage>(labelFloat->descriptor());
		(n[2] < 2 ? Filters::gaussFilter2d(white.data(), floats(*noise), n[0], n[1], 1, 3, Filters::RepeatEdge)
		          : Filters::gaussFilter3d(white.data(), floats(*noise), n[0], n[1], n[2], 1, 3, Filters::RepeatEdge));

		// Left uninitialised because compose() writes the whole image.
		auto image = std::make_shared<SharedImage>(labelFloat->descriptor(), MemImage::Fill::Uninitialized);
		compose(*smooth, *background, *foreground, *noise, laplacian.get(), blend, *image);
		// Inverts the finished image in about half of the runs and leaves the label alone, so
		// brightness does not give the blob away.
		if (uniform() < 0.5)
			ImageProcessing::computeInverted(*image->mem());

		auto labels = std::make_unique<SharedImageSet>(label);
		labels->setModality(Data::LABEL);
		// If the distance transform yields nothing, the mask stays the label and keeps its LABEL
		// modality.
		if (p_regressionLabels.value())
		{
			Properties inner;
			if (std::optional<OwningDataList> distances =
			        AlgorithmUtils::execute<DistanceTransformAlgorithm>(DataList{labels.get()}, inner))
				if (std::unique_ptr<SharedImageSet> signedDistances = distances->extractFirstImage())
				{
					// Inside the blob its distance to the surface, 0 outside; scaled to [0, 1].
					const auto depth = (-ImageMath::makeArray(*signedDistances->get(0))).clamp(0.0, 1e30).evaluateIntoImage<float>();
					// The deepest point becomes 1: with a greatest depth of 12, a pixel 6 deep
					// gets 0.5. These are continuous values and no class indices, hence the other
					// modality.
					labels = std::make_unique<SharedImageSet>(unitSpaced(ImageProcessing::createFloat(
					    *static_cast<const SharedImage&>(*depth).mem(), ImageProcessing::FloatNormalization::MinMax)));
					labels->setModality(Data::NA);
				}
		}
		m_imageOutput = std::make_unique<SharedImageSet>(image);
		// Replaces the ball that drawBlob() had placed here.
		m_labelOutput = std::move(labels);
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}
} // namespace Quorvane::ML
