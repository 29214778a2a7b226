#include "ml/operations/channels/ConcatenateNeighboringFramesToChannelsOperation.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		using Mode = ConcatenateNeighboringFramesToChannelsOperation::ReductionMode;
		using SetLeaf = ImageMath::Array<const SharedImageSet>;
		using SetView = ImageMath::internal::ChannelSwizzleViewTpl<SetLeaf>;

		/// The running maximum: the next value unless the value so far is strictly greater, so equal values and
		/// NaN take the next one.
		struct GreaterOrNext
		{
			double operator()(double a, double b) const { return a > b ? a : b; }
			std::string evalString(const std::string& a, const std::string& b) const
			{
				return "mix((" + b + "), (" + a + "), greaterThan((" + a + "), (" + b + ")))";
			}
		};

		/// The sequence seen from window offsets: sets whose frame t is the frame at position t + o, sharing the
		/// input's images. The sets live as long as the window, which must outlive the expressions over them.
		class Window
		{
		public:
			Window(const SharedImageSet& input, bool samePadding)
			    : m_input(input)
			    , m_count(input.size())
			{
				if (!samePadding)
				{
					const ImageDescriptor& d = input.get(-1)->descriptor();
					m_zero = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, d.width, d.height, d.slices, 1));
				}
			}

			/// Channel 0 of the frames at positions t + o; outside the sequence the nearest end frame, or 0.
			SetView at(int o)
			{
				return channel0([&](int k) { return k < 0 || k >= m_count ? m_zero : nullptr; }, o);
			}
			/// Channel 0 at positions t + first … t + last, behind the given views (views assign pixels when
			/// assigned to, so lists only ever grow at the end).
			std::vector<SetView> range(int first, int last, std::vector<SetView> views = {})
			{
				for (int o = first; o <= last; ++o)
					views.push_back(at(o));
				return views;
			}

		private:
			template <typename Padding> SetView channel0(Padding&& padding, int o)
			{
				auto set = std::make_shared<SharedImageSet>();
				for (int t = 0; t < m_count; ++t)
				{
					std::shared_ptr<SharedImage> image = padding(t + o);
					set->add(image ? image : m_input.getShared(std::clamp(t + o, 0, m_count - 1)));
				}
				m_sets.push_back(set);
				return SetLeaf(*set).channel(0);
			}

			const SharedImageSet& m_input;
			const int m_count;
			std::shared_ptr<SharedImage> m_zero;
			std::vector<std::shared_ptr<SharedImageSet>> m_sets;
		};

		/// The channels 1 … C − 1 of every frame behind the given channels, when there are any.
		template <typename E>
		void assignWithRest(ImageMath::Array<SharedImageSet>& target, const E& front, const SharedImageSet& input, int channels)
		{
			if (channels == 1)
			{
				target = front;
				return;
			}
			std::vector<size_t> rest(size_t(channels - 1));
			std::iota(rest.begin(), rest.end(), size_t(1));
			target = ImageMath::combineChannels(front, SetLeaf(input).swizzle(rest));
		}
	} // namespace

	const std::map<std::string, ConcatenateNeighboringFramesToChannelsOperation::ReductionMode>&
	ConcatenateNeighboringFramesToChannelsOperation::reductionModes()
	{
		static const std::map<std::string, ReductionMode> modes = {
		    {"none", ReductionMode::None}, {"average", ReductionMode::Average}, {"maximum", ReductionMode::Maximum}};
		return modes;
	}

	ConcatenateNeighboringFramesToChannelsOperation::ConcatenateNeighboringFramesToChannelsOperation(int radius,
	                                                                                                 const std::string& reductionMode,
	                                                                                                 bool samePadding)
	    : Operation("ConcatenateNeighboringFramesToChannelsOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_radius = radius;
		p_reductionMode = reductionMode;
		p_samePadding = samePadding;
	}

	bool ConcatenateNeighboringFramesToChannelsOperation::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		const int radius = p_radius.value();
		if (radius < 0 || radius > MaxRadius)
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'radius' must lie between 0 and {}, got {}", MaxRadius, radius);
			return false;
		}
		return true;
	}

	int ConcatenateNeighboringFramesToChannelsOperation::outputChannels(int channels, int radius, ReductionMode mode)
	{
		if (radius == 0)
			return channels;
		return mode == ReductionMode::None ? channels + 2 * radius : channels + 2;
	}

	void ConcatenateNeighboringFramesToChannelsOperation::checkRadius(int radius) const
	{
		if (radius < 0 || radius > MaxRadius)
			throwOperationError(fmt::format("The radius must lie between 0 and {}, got {}.", MaxRadius, radius));
	}

	std::shared_ptr<SharedImageSet>
	ConcatenateNeighboringFramesToChannelsOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const SharedImageSet& input = *images;
		const ImageDescriptor first = input.get(-1)->descriptor();
		if (first.pixelType != PixelType::Float)
			throwPixelTypeError("Input image must be of type float.", first.pixelType);
		// Every frame is read through the focus frame's layout, so all of them are checked before any is read.
		for (int t = 0; t < input.size(); ++t)
		{
			const ImageDescriptor& d = input.get(t)->descriptor();
			if (d.pixelType != PixelType::Float)
				throwPixelTypeError("Input image must be of type float.", d.pixelType);
			if (d.dimensions() != first.dimensions() || d.channels != first.channels)
				throwOperationError(fmt::format("Frame {} has {}x{}x{} pixels of {} channels, but the sequence has {}x{}x{} pixels of {}.",
				                                t, d.width, d.height, d.slices, d.channels, first.width, first.height, first.slices,
				                                first.channels));
		}
		const int r = p_radius.value();
		checkRadius(r);
		const auto mode = reductionModes().find(String::toLower(p_reductionMode.value()));
		if (mode == reductionModes().end())
			throw OperationException("Invalid reduction mode: " + p_reductionMode.value());

		const int C = first.channels;
		ImageDescriptor out = first;
		out.channels = outputChannels(C, r, mode->second);
		ImageMath::DeviceStrategy device = out.channels <= 4 ? deviceFor(&input) : ImageMath::CPU;
		for (const auto& frame : input.images())
			if (!frame->hasGl())
				device = ImageMath::CPU;
		if (device == ImageMath::GPU)
			requireOpenGl();

		auto output = newFramesLike(
		    input, [&](const SharedImage&) { return out; }, device);
		Window window(input, p_samePadding.value());
		ImageMath::Array<SharedImageSet> target(*output);
		if (r == 0)
			target = SetLeaf(input);
		else if (mode->second == ReductionMode::None)
		{
			std::vector<SetView> channels = window.range(-r, r);
			if (C > 1)
			{
				std::vector<size_t> rest(size_t(C - 1));
				std::iota(rest.begin(), rest.end(), size_t(1));
				channels.push_back(SetLeaf(input).swizzle(rest));
			}
			target = ImageMath::stackChannels(std::move(channels));
		}
		else if (mode->second == ReductionMode::Average)
		{
			const auto before = ImageMath::sumOf(window.range(-r, -1)) / r;
			const auto after = ImageMath::sumOf(window.range(1, r)) / r;
			assignWithRest(target, combineChannels(combineChannels(before, window.at(0)), after), input, C);
		}
		else
		{
			// The position next to t starts the running maximum, read as the window reads it: at the ends of the
			// sequence that is the padding, so without same padding the end frames see 0 there, as the average
			// does, and never their own values.
			const auto before = ImageMath::fold<GreaterOrNext>(window.range(-r, -1, {window.at(-1)}));
			const auto after = ImageMath::fold<GreaterOrNext>(window.range(1, r, {window.at(1)}));
			assignWithRest(target, combineChannels(combineChannels(before, window.at(0)), after), input, C);
		}
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ConcatenateNeighboringFramesToChannelsOperation);
