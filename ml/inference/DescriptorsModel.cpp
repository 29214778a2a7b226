#include "ml/inference/DescriptorsModel.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Timer.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/SISBasedElement.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/Engine.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kDescriptorsModelCategory = "DenseFeaturesAlgorithm";
		constexpr int64_t kLargestBlockEdge = int64_t(1) << 16;

		std::string sizeText(const Eigen::Vector3i& v)
		{
			return fmt::format("{}x{}x{}", v[0], v[1], v[2]);
		}

		/// Every triple of the three lists, the first list innermost.
		std::vector<Eigen::Vector3i> cartesianProduct(const std::vector<int> (&axes)[3])
		{
			std::vector<Eigen::Vector3i> out;
			for (int z : axes[2])
				for (int y : axes[1])
					for (int x : axes[0])
						out.emplace_back(x, y, z);
			return out;
		}
	} // namespace

	/// Where the blocks of one image lie, in the padded image and in the descriptor image.
	struct DescriptorsModel::ImageTiling
	{
		Eigen::Vector3i blockSize = Eigen::Vector3i::Ones();
		Eigen::Vector3i halfPadding = Eigen::Vector3i::Zero();
		Eigen::Vector3i outputSize = Eigen::Vector3i::Ones();
		/// The part of a block's output that goes into the descriptors: offset and size.
		Eigen::Vector3i sourceOffset = Eigen::Vector3i::Zero();
		Eigen::Vector3i copyExtent = Eigen::Vector3i::Ones();
		std::vector<Eigen::Vector3i> inputOrigins;
		std::vector<Eigen::Vector3i> outputOrigins;
	};

	/// Milliseconds spent in each stage of a run.
	struct DescriptorsModel::Timings
	{
		double splitting = 0.0;
		double inference = 0.0;
		double recombination = 0.0;
	};

	DescriptorsModel::DescriptorsModel(const std::string& configPath)
	{
		// The sampling settings are read from the file's "Sampling" block too (see DenseFeaturesAlgorithm).
		std::vector<std::string> samplingKeys;
		for (const ParameterBase* parameter : parameters())
			samplingKeys.push_back("Sampling/" + parameter->name());
		if (const ML::Status status = init(configPath, ML::PredictionOutput::Unknown, false, samplingKeys); !status.ok())
			throw ML::MLModelException(status.message.value_or("Could not instantiate ML model"));
		// The engine loads its model file when it is created; a missing file would otherwise only show as failed
		// inference of the first batch.
		if (!engine() || !engine()->isModelLoaded())
			throw ML::MLModelException(
			    fmt::format("The engine could not load the model file '{}'.", engine() ? engine()->p_modelFile.value() : std::string()));
	}

	DescriptorsModel::~DescriptorsModel() = default;

	DescriptorAxisTiling DescriptorsModel::tileAxis(int extent, int divisor, int padding, int maxPatchSize)
	{
		const int first = divisor + 2 * padding;
		int blockSize = first;
		if (first <= maxPatchSize)
		{
			int64_t best = std::numeric_limits<int32_t>::max();
			for (int64_t w = first; w <= maxPatchSize; w += divisor)
			{
				const int64_t core = w - 2 * padding;
				const int64_t cost = (extent + core - 1) / core * w;
				if (cost <= best)
				{
					best = cost;
					blockSize = int(w);
				}
				// Larger blocks than the first covering the axis cost more: the search ends there, also for a huge
				// largest size.
				if (core >= extent)
					break;
			}
		}
		DescriptorAxisTiling t;
		t.blockSize = blockSize;
		t.stride = blockSize - 2 * padding;
		t.blocks = (extent + t.stride - 1) / t.stride;
		t.totalPadding = t.blocks * t.stride + 2 * padding - extent;
		return t;
	}

	int DescriptorsModel::divisor() const
	{
		return p_dimensionDivisor.value() >= 1 ? p_dimensionDivisor.value() : p_downsampling.value();
	}

	std::string DescriptorsModel::samplingError() const
	{
		const auto below = [](const char* key, int value, int least)
		{ return fmt::format("Invalid sampling parameters: \"{}\" must be at least {}, got {}.", key, least, value); };
		if (p_downsampling.value() < 1)
			return below("downsampling", p_downsampling.value(), 1);
		if (p_batchSize.value() < 1)
			return below("batchSize", p_batchSize.value(), 1);
		if (p_padding.value() < 0)
			return below("padding", p_padding.value(), 0);
		// The smallest block edge is computed in int: a divisor and margins beyond any image are refused.
		if (int64_t(divisor()) + 2 * int64_t(p_padding.value()) > kLargestBlockEdge)
			return fmt::format("Invalid sampling parameters: blocks of {} + 2 x {} voxels per edge exceed {}.", divisor(), p_padding.value(),
			                   kLargestBlockEdge);
		// Block cores are multiples of the divisor; they must also be whole numbers of output voxels.
		if (divisor() % p_downsampling.value() != 0)
			return fmt::format("Invalid sampling parameters: the divisor {} is not a multiple of \"downsampling\" {}.", divisor(),
			                   p_downsampling.value());
		return {};
	}

	std::unique_ptr<SharedImageSet> DescriptorsModel::run(const SharedImageSet& input)
	{
		m_preprocessed.reset();
		m_canceled = false;
		if (input.empty())
		{
			QV_LOG_ERROR(kDescriptorsModelCategory, "The input holds no image.");
			return nullptr;
		}
		if (const std::string error = samplingError(); !error.empty())
		{
			QV_LOG_ERROR(kDescriptorsModelCategory, "{}", error);
			return nullptr;
		}
		// A NaN or an infinity spreads through every block it touches: such input is refused by name.
		for (int i = 0; i < input.size(); ++i)
		{
			const SharedImage& frame = *input.get(i);
			const ImageDescriptor& d = frame.descriptor();
			const double values = double(d.width) * double(d.height) * double(d.slices) * double(d.channels);
			if (ImageMath::Array<const SharedImage>(frame, true).isFinite().sum().sum() != values)
			{
				QV_LOG_ERROR(kDescriptorsModelCategory, "Input image {} holds values that are not finite (NaN or infinity).", i);
				return nullptr;
			}
		}
		Timer timer;

		// Intensities of CT below air are clamped; the upper bound is no limit in practice. The input's images are
		// copied only when something may change them.
		const bool floor = input.modality() == Data::CT;
		std::shared_ptr<SharedImageSet> prepared;
		if (floor || !preprocessingSequence()->operationsWithPhases().empty())
			prepared = input.clone();
		else
		{
			prepared = input.clone(SharedImageSet::CloneWithoutFrames);
			for (int i = 0; i < input.size(); ++i)
				prepared->add(input.getShared(i));
		}
		if (floor)
		{
			auto leaf = ImageMath::makeArray(*prepared);
			leaf = leaf.clamp(-1024, 1e30);
		}
		m_preprocessed = preprocessingSequence()->process(prepared, ML::Phase::Always);
		prepared.reset();
		if (!m_preprocessed)
		{
			QV_LOG_ERROR(kDescriptorsModelCategory, "Pre-processing of the input failed.");
			return nullptr;
		}
		const double preprocessing = timer.elapsedMilliseconds();
		timer.restart();

		// Every image is checked before the first block is cut.
		if (m_preprocessed->size() < input.size())
		{
			QV_LOG_ERROR(kDescriptorsModelCategory, "The pre-processed input holds {} images for {} input images.", m_preprocessed->size(), input.size());
			return nullptr;
		}
		for (int i = 0; i < input.size(); ++i)
		{
			const ImageDescriptor& d = m_preprocessed->get(i)->descriptor();
			if (d.pixelType != PixelType::Float || d.channels != 1)
			{
				QV_LOG_ERROR(kDescriptorsModelCategory, "Pre-processed image {} is not a single-channel float image.", i);
				return nullptr;
			}
		}

		auto result = std::make_unique<SharedImageSet>();
		Timings timings;
		for (int i = 0; i < input.size(); ++i)
		{
			std::shared_ptr<SharedImage> descriptors = describe(*m_preprocessed->get(i), timings);
			if (!descriptors)
				return nullptr;
			result->add(std::move(descriptors));
		}
		// The descriptors of a frame belong to its time.
		result->takeTimestampsFrom(input);
		QV_LOG_DEBUG(kDescriptorsModelCategory, "Execution times: preprocessing = {: f}ms, splitting = {: f}ms, inference = {: f}ms, recombination = {: f}ms",
		             preprocessing, timings.splitting, timings.inference, timings.recombination);
		return result;
	}

	std::shared_ptr<SharedImage> DescriptorsModel::describe(const SharedImage& image, Timings& timings)
	{
		Timer timer;
		const int d = divisor();
		if ((2 * p_padding.value()) % d != 0)
		{
			QV_LOG_WARN(kDescriptorsModelCategory, "Padding {} not compatible with DimensionDivisor {}, changing padding to {}", p_padding.value(), d, d / 2);
			p_padding = d / 2;
		}
		const int p = p_padding.value();
		const int ds = p_downsampling.value();
		const ImageDescriptor& desc = image.descriptor();
		const Eigen::Vector3i extent = desc.dimensions();
		const bool planar = desc.slices == 1;

		ImageTiling t;
		std::vector<int> inputOffsets[3], outputOffsets[3];
		for (int a = 0; a < 3; ++a)
		{
			// A plane is not tiled across its one slice.
			const DescriptorAxisTiling axis = a == 2 && planar ? DescriptorAxisTiling{} : tileAxis(extent[a], d, p, p_maxPatchSize.value());
			const int outStride = a == 2 && planar ? 1 : axis.stride / ds;
			t.blockSize[a] = axis.blockSize;
			t.halfPadding[a] = axis.totalPadding / 2;
			t.outputSize[a] = outStride * axis.blocks;
			t.sourceOffset[a] = a == 2 && planar ? 0 : p / ds;
			t.copyExtent[a] = outStride;
			for (int k = 0; k < axis.blocks; ++k)
			{
				inputOffsets[a].push_back(k * axis.stride);
				outputOffsets[a].push_back(k * outStride);
			}
		}
		t.inputOrigins = cartesianProduct(inputOffsets);
		t.outputOrigins = cartesianProduct(outputOffsets);

		// The mask channel: the image's own mask, or every voxel when it has none.
		std::unique_ptr<SharedImage> mask;
		if (p_inputMask.value() && image.mask())
			if (std::unique_ptr<MemImage> m = image.mask()->createMaskImage(image, false))
				mask = std::make_unique<SharedImage>(std::move(m));

		const int total = static_cast<int>(t.inputOrigins.size());
		const int batch = std::min(p_batchSize.value(), total);
		const std::vector<std::string>& outputs = config()->engineOutputFields();
		const std::string outputField = outputs.empty() ? std::string() : outputs.front();
		Progress::Task task(progress(), total, "Computing dense features...");
		std::shared_ptr<SharedImage> descriptors;
		timings.splitting += timer.elapsedMilliseconds();
		for (int first = 0; first < total; first += batch)
		{
			timer.restart();
			const int count = std::min(batch, total - first);
			auto blocks = std::make_shared<SharedImageSet>();
			for (int k = first; k < first + count; ++k)
			{
				const Eigen::Vector3i start = t.inputOrigins[size_t(k)] - t.halfPadding;
				auto block = std::make_shared<SharedImage>(
				    ImageDescriptor(PixelType::Float, t.blockSize[0], t.blockSize[1], t.blockSize[2], p_inputMask.value() ? 2 : 1),
				    MemImage::Fill::Uninitialized);
				// Outside the image the edge voxels repeat (the leaves' clamp-to-edge wrap).
				auto target = ImageMath::makeArray(*block);
				if (!p_inputMask.value())
					target = ImageMath::makeArray(image).block(start, t.blockSize);
				else
				{
					target.channel(0) = ImageMath::makeArray(image).block(start, t.blockSize);
					if (mask)
						target.channel(1) = ImageMath::makeArray(std::as_const(*mask)).block(start, t.blockSize) != 0;
					else
						target.channel(1) = 1;
				}
				blocks->add(std::move(block));
			}
			timings.splitting += timer.elapsedMilliseconds();
			timer.restart();

			ML::DataItem item;
			item.set(ML::EngineConfiguration::p_defaultInputName, std::make_shared<ML::ImageElement>(std::move(blocks)));
			const ML::DataItem prediction = runEngine(item);
			item = ML::DataItem();
			const auto* element = prediction.get<ML::SISBasedElement>(outputField);
			// A batch without results or with another number of frames would put outputs under the wrong blocks.
			if (!element || !element->sis() || element->sis()->size() != count)
			{
				QV_LOG_ERROR(kDescriptorsModelCategory, "Model inference failed.");
				return nullptr;
			}
			timings.inference += timer.elapsedMilliseconds();
			timer.restart();

			const SharedImageSet& results = *element->sis();
			for (int j = 0; j < count; ++j)
			{
				const SharedImage& frame = *results.get(j);
				const ImageDescriptor& fd = frame.descriptor();
				if (fd.pixelType != PixelType::Float)
				{
					QV_LOG_ERROR(kDescriptorsModelCategory, "Model output is not float");
					QV_LOG_ERROR(kDescriptorsModelCategory, "Recombining blocks failed.");
					return nullptr;
				}
				if (std::isnan(static_cast<const float*>(frame.mem()->data())[0]))
				{
					QV_LOG_ERROR(kDescriptorsModelCategory, "Model output contains NaNs, if input does not contain NaN values this is likely a bug in your GPU "
					                        "drivers or CUDA implementation.");
					QV_LOG_ERROR(kDescriptorsModelCategory, "Recombining blocks failed.");
					return nullptr;
				}
				const Eigen::Vector3i needed = t.sourceOffset + t.copyExtent;
				if ((fd.dimensions().array() < needed.array()).any() || (descriptors && fd.channels != descriptors->descriptor().channels))
				{
					QV_LOG_ERROR(kDescriptorsModelCategory, "Model output of {} voxels and {} channels does not fit blocks that need {} voxels{}.",
					             sizeText(fd.dimensions()), fd.channels, sizeText(needed),
					             descriptors ? fmt::format(" and {} channels", descriptors->descriptor().channels) : std::string());
					QV_LOG_ERROR(kDescriptorsModelCategory, "Recombining blocks failed.");
					return nullptr;
				}
				if (!descriptors)
					descriptors = std::make_shared<SharedImage>(
					    ImageDescriptor(PixelType::Float, t.outputSize[0], t.outputSize[1], t.outputSize[2], fd.channels),
					    MemImage::Fill::Uninitialized);
				ImageMath::makeArray(*descriptors).block(t.outputOrigins[size_t(first + j)], t.copyExtent) =
				    ImageMath::makeArray(frame).block(t.sourceOffset, t.copyExtent);
			}
			timings.recombination += timer.elapsedMilliseconds();
			task.incrementStep(count);
			if (task.wasCanceled())
			{
				QV_LOG_WARN(kDescriptorsModelCategory, "Computation of dense features canceled.");
				m_canceled = true;
				return nullptr;
			}
		}

		// Descriptor pixel c and image pixel 0 are one world point: on a tiled axis descriptor pixel x lies on image
		// pixel x · downsampling - half padding + padding.
		timer.restart();
		descriptors->setSpacing(desc.spacing * double(ds), desc.isMetric);
		descriptors->setMatrixToWorld(image.matrixToWorld());
		Eigen::Vector3d c = (t.halfPadding.cast<double>() - Eigen::Vector3d::Constant(p)) / double(ds);
		if (planar)
			c[2] = 0.0;
		Eigen::Matrix4d toWorld = descriptors->matrixToWorld();
		toWorld.block<3, 1>(0, 3) += image.pixelToWorld(Eigen::Vector3d::Zero()) - descriptors->pixelToWorld(c);
		descriptors->setMatrixToWorld(toWorld);
		timings.recombination += timer.elapsedMilliseconds();
		return descriptors;
	}
} // namespace Quorvane
