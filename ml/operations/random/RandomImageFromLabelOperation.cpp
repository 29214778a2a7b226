#include "ml/operations/random/RandomImageFromLabelOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		/// The statistics of one label value.
		struct Draw
		{
			float mean = 0.0f;
			float deviation = 0.0f;
		};

		/// The stored values of a label frame by the value the comparisons read (stored / scale − shift),
		/// ascending; stored values that read alike share an entry.
		std::map<double, std::vector<uint32_t>> labelValues(SharedImage& frame)
		{
			const ImageDescriptor& d = frame.descriptor();
			const std::vector<uint64_t> counts = ImageMath::valueCounts(*frame.mem());
			std::map<double, std::vector<uint32_t>> values;
			for (size_t v = 0; v < counts.size(); ++v)
				if (counts[v] > 0)
					values[ImageMath::Conversion::load(double(v), d.shift, d.scale, false)].push_back(uint32_t(v));
			return values;
		}

		/// A float frame of zeros with the label frame's geometry.
		std::unique_ptr<SharedImageSet> floatFrameLike(const SharedImageSet& labels, int i)
		{
			const ImageDescriptor& l = labels.get(i)->descriptor();
			ImageDescriptor d(PixelType::Float, l.width, l.height, l.slices, l.channels);
			d.setSpacing(l.spacing, l.isMetric);
			auto frame = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(d));
			frame->setMatrix(labels.matrix(i), 0);
			return frame;
		}
	} // namespace

	RandomImageFromLabelOperation::RandomImageFromLabelOperation(const Eigen::Vector2d& meanRange, const Eigen::Vector2d& standardDevRange,
	                                                             const std::string& outputField)
	    : Operation("RandomImageFromLabelOperation", ProcessingPolicy::Everything)
	{
		p_meanRange = meanRange;
		p_standardDevRange = standardDevRange;
		p_outputField = outputField;
	}

	bool RandomImageFromLabelOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		if (p_outputField.value().empty())
		{
			QV_LOG_ERROR("", "Provide a non-empty output field.");
			return false;
		}
		// NaN or infinite bounds would give every pixel of a value NaN or infinity.
		if (!p_meanRange.value().allFinite() || !p_standardDevRange.value().allFinite())
		{
			QV_LOG_ERROR("", "The mean and standard deviation ranges must hold finite numbers.");
			return false;
		}
		for (auto* range : {&p_meanRange, &p_standardDevRange})
			if (range->value()[0] > range->value()[1])
				*range = Eigen::Vector2d(range->value()[1], range->value()[0]);
		if (p_standardDevRange.value()[0] < 0.0)
		{
			QV_LOG_ERROR("", "The standard deviation range should not include negative values.");
			return false;
		}
		return true;
	}

	void RandomImageFromLabelOperation::process(DataItem& item)
	{
		const std::string& output = p_outputField.value();
		if (item.contains(output))
			QV_LOG_WARN("", "The data item already contains the output field, data will be overwritten.");

		std::string field;
		if (const auto& selection = activeFields())
		{
			if (selection->size() != 1)
				throwOperationError("Provide exactly one field to 'apply_to'.");
			field = *selection->begin();
			if (!dynamic_cast<const ImageElement*>(item.get(field)))
				throwOperationError("The field '" + field + "' given to 'apply_to' is not an image element of the data item.");
		}
		else
		{
			std::vector<std::string> images;
			for (const auto& [name, element] : item.elements())
				if (dynamic_cast<const ImageElement*>(element.get()))
					images.push_back(name);
			if (images.empty())
				throwOperationError("The data item does not contain image elements.");
			if (images.size() > 1)
				throwOperationError("The data item contains multiple images, specify which field this operation is applied to. Provide "
				                    "exactly one field to 'apply_to'.");
			field = images.front();
		}

		const std::shared_ptr<SharedImageSet> labels = item.get<ImageElement>(field)->sis();
		std::shared_ptr<SharedImageSet> copy = labels ? std::shared_ptr<SharedImageSet>(labels->clone()) : nullptr;
		Operation::process(item);
		std::shared_ptr<DataElement> synthetic = item.pop(field);
		item.set(field, std::move(copy));
		item.set(output, std::move(synthetic));
	}

	namespace
	{
		/// The synthetic intensity of one label: noise · d, then + m, each rounded to single precision.
		auto labelIntensity(const ImageMath::Noise& noise, float deviation, float mean)
		{
			return ((noise * deviation).cast<float>() + mean).cast<float>();
		}

		/// labelIntensity with the d and m of each element's own label, looked up by its stored value (a raw read),
		/// so that one pass synthesises every label. CPU only: it has no GLSL.
		struct DrawOfLabel
		{
			static constexpr bool isComparison = false;
			// Two tables indexed by a 32-bit integer: the loop then vectorises.
			const float* means;
			const float* deviations;
			double operator()(double stored, double noise) const
			{
				const int32_t v = int32_t(stored);
				using ImageMath::Conversion::castValue;
				return castValue<float>(castValue<float>(noise * double(deviations[v])) + double(means[v]));
			}
			std::string evalString(const std::string&, const std::string&) const { return {}; }
		};
	} // namespace

	void RandomImageFromLabelOperation::addLabelNoise(SharedImageSet& out, const SharedImage& label, double value,
	                                                  const ImageMath::Noise& noise, float deviation, float mean)
	{
		// The sum with the stored intensity is in double.
		ImageMath::where(ImageMath::makeArray(out), ImageMath::makeArray(label) == value) += labelIntensity(noise, deviation, mean);
	}

	std::shared_ptr<SharedImageSet> RandomImageFromLabelOperation::processImages(std::shared_ptr<SharedImageSet> labels) const
	{
		if (inputIsEmptyOrNull(labels.get()))
			return labels;
		// Every frame is checked before anything is drawn, so a refused set leaves the generator as it was.
		for (const auto& frame : labels->images())
		{
			const PixelType type = frame->descriptor().pixelType;
			if (type != PixelType::UByte && type != PixelType::UShort)
				throwPixelTypeError("Input must be unsigned byte or unsigned short.", type);
		}
		const ImageMath::DeviceStrategy device = prepareInputForDevice(*labels);

		// The synthetic frames are intensities, not labels: the copy of the set's attributes is no label map.
		std::shared_ptr<SharedImageSet> result = labels->clone(SharedImageSet::CloneWithoutFrames);
		result->components().erase<TargetTag>();
		if (result->modality() == Data::LABEL)
			result->setModality(Data::NA);
		const Eigen::Vector2f means = p_meanRange.value().cast<float>();
		const Eigen::Vector2f deviations = p_standardDevRange.value().cast<float>();
		for (int i = 0; i < labels->size(); ++i)
		{
			std::unique_ptr<SharedImageSet> out = floatFrameLike(*labels, i);
			const int seed = randomGenerator().getUniformInteger(0, 2147483647);
			const ImageMath::Noise noise = ImageMath::makeNoise(*out, ImageMath::NoiseType::Gaussian, 0.0f, 1.0f, uint32_t(seed));
			prepareInputForDevice(*out, device);

			// The statistics come from a copy: the operation's generator moves by the frame seed alone.
			Random::Generator statistics = randomGenerator();
			SharedImage& label = *labels->get(i);
			const std::map<double, std::vector<uint32_t>> values = labelValues(label);
			std::vector<Draw> draws;
			for (size_t k = 0; k < values.size(); ++k)
			{
				Draw draw;
				draw.mean = statistics.getUniformReal(means[0], means[1]);
				draw.deviation = statistics.getUniformReal(deviations[0], deviations[1]);
				draws.push_back(draw);
			}
			// The frame is 0 before and the values' elements partition it, so storing the synthesis is adding it
			// (addLabelNoise), without reading the frame.
			auto target = ImageMath::makeArray(*out);
			if (device == ImageMath::CPU)
			{
				const size_t n = label.descriptor().pixelType == PixelType::UByte ? 256 : 65536;
				std::vector<float> meanOf(n), deviationOf(n);
				size_t k = 0;
				for (const auto& [value, stored] : values)
				{
					for (const uint32_t v : stored)
					{
						meanOf[v] = draws[k].mean;
						deviationOf[v] = draws[k].deviation;
					}
					++k;
				}
				target = ImageMath::internal::BinaryOpTpl<DrawOfLabel, ImageMath::Array<const SharedImage>, ImageMath::Noise>(
				             ImageMath::makeArray(std::as_const(label), true), noise, DrawOfLabel{meanOf.data(), deviationOf.data()})
				             .forceCPU();
			}
			else
			{
				// The GPU has no table of draws: one masked pass per value.
				const auto labelLeaf = ImageMath::makeArray(label);
				size_t k = 0;
				for (const auto& entry : values)
				{
					ImageMath::where(target, labelLeaf == entry.first) = labelIntensity(noise, draws[k].deviation, draws[k].mean);
					++k;
				}
			}
			result->add(out->getShared(0));
		}
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomImageFromLabelOperation);
