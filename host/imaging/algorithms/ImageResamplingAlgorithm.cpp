#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <new>

namespace Quorvane
{
	namespace
	{
		const char* const kCategory = "ImageResamplingAlgorithm";

		/// One input pixel along an axis and its weight.
		struct Tap
		{
			int64_t index;
			double weight;
		};

		/// Taps for sampling an axis of n pixels at coordinate v (pixel units), scaled by w. None outside the
		/// extent [-0.5, n - 0.5]; inside it, the half pixel at each border takes the edge value.
		inline int axisTaps(double v, int n, bool linear, double w, Tap* out)
		{
			constexpr double eps = 1e-6;
			if (!(v >= -0.5 - eps && v <= n - 0.5 + eps))
				return 0;
			if (!linear)
			{
				const int64_t i = std::clamp<int64_t>(static_cast<int64_t>(std::floor(v + 0.5)), 0, n - 1);
				out[0] = {i, w};
				return 1;
			}
			v = std::clamp(v, 0.0, static_cast<double>(n - 1));
			const int64_t i0 = static_cast<int64_t>(std::floor(v));
			const double f = v - static_cast<double>(i0);
			if (i0 >= n - 1 || f == 0.0)
			{
				out[0] = {std::min<int64_t>(i0, n - 1), w};
				return 1;
			}
			out[0] = {i0, w * (1.0 - f)};
			out[1] = {i0 + 1, w * f};
			return 2;
		}

		/// Number of sub-samples per target pixel along an axis whose step covers `step` input pixels.
		inline int subSamples(double step, bool average)
		{
			return average ? std::max(1, static_cast<int>(std::floor(std::abs(step) + 1e-9))) : 1;
		}

		/// The taps of every output position along one axis of an axis-aligned mapping v = s·i + t.
		struct AxisTable
		{
			std::vector<size_t> start; ///< taps of position i: [start[i], start[i+1])
			std::vector<Tap> taps;

			AxisTable(int nOut, int nIn, double s, double t, bool linear, bool average)
			{
				const int sub = subSamples(s, average);
				start.reserve(static_cast<size_t>(nOut) + 1);
				Tap buf[2];
				for (int i = 0; i < nOut; ++i)
				{
					start.push_back(taps.size());
					for (int k = 0; k < sub; ++k)
					{
						const double v = s * i + t + s * ((k + 0.5) / sub - 0.5);
						const int c = axisTaps(v, nIn, linear, 1.0 / sub, buf);
						taps.insert(taps.end(), buf, buf + c);
					}
				}
				start.push_back(taps.size());
				// Most tables have at most two taps per position; a fixed pair form keeps the hot loop branch-free.
				twoTaps = true;
				for (int i = 0; i < nOut && twoTaps; ++i)
					twoTaps = start[size_t(i) + 1] - start[size_t(i)] <= 2;
				if (!twoTaps)
					return;
				i0.assign(size_t(nOut), 0);
				i1.assign(size_t(nOut), 0);
				w0.assign(size_t(nOut), 0.0);
				w1.assign(size_t(nOut), 0.0);
				for (int i = 0; i < nOut; ++i)
				{
					const size_t b = start[size_t(i)], e = start[size_t(i) + 1];
					if (e > b)
					{
						i0[size_t(i)] = i1[size_t(i)] = taps[b].index;
						w0[size_t(i)] = taps[b].weight;
					}
					if (e > b + 1)
					{
						i1[size_t(i)] = taps[b + 1].index;
						w1[size_t(i)] = taps[b + 1].weight;
					}
				}
			}

			bool twoTaps = false;
			std::vector<int64_t> i0, i1;
			std::vector<double> w0, w1;
		};

		bool isAxisAligned(const Eigen::Matrix4d& a)
		{
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
					if (r != c && std::abs(a(r, c)) > 1e-9)
						return false;
			return true;
		}

		/// Resamples `in` into `out`; `a` maps output pixel indices to input pixel indices.
		template <typename T>
		void resampleKernel(const TypedImage<T>& in, TypedImage<T>& out, const Eigen::Matrix4d& a, bool linear, bool average)
		{
			const ImageDescriptor& di = in.descriptor();
			const ImageDescriptor& dout = out.descriptor();
			const int C = di.channels;
			const int64_t win = di.width, hin = di.height;
			const int64_t wout = dout.width, hout = dout.height;
			const int64_t rows = int64_t(dout.slices) * hout;
			const T* src = in.pointer();
			T* dst = out.pointer();
			// Small images are not worth waking the thread team.
			const bool parallel = dout.numberOfElements() > 32768;

			if (isAxisAligned(a))
			{
				// Separable: per-axis taps once, then every row is a weighted sum of at most a few input rows.
				const AxisTable tx(dout.width, di.width, a(0, 0), a(0, 3), linear, average);
				const AxisTable ty(dout.height, di.height, a(1, 1), a(1, 3), linear, average);
				const AxisTable tz(dout.slices, di.slices, a(2, 2), a(2, 3), linear, average);
				// Only the input columns that some output pixel reads take part in the row blend.
				int64_t xlo = win, xhi = -1;
				for (const Tap& t : tx.taps)
				{
					xlo = std::min(xlo, t.index);
					xhi = std::max(xhi, t.index);
				}
#pragma omp parallel if (parallel)
				{
					std::vector<Tap> rowTaps;
					// One blended input row per output row: the y/z weights are applied once per input pixel,
					// then every output pixel needs only its few x taps.
					std::vector<double> blend(static_cast<size_t>(win * C));
#pragma omp for schedule(static)
					for (int64_t r = 0; r < rows; ++r)
					{
						const int64_t z = r / hout, y = r % hout;
						rowTaps.clear();
						for (size_t kz = tz.start[size_t(z)]; kz < tz.start[size_t(z) + 1]; ++kz)
							for (size_t ky = ty.start[size_t(y)]; ky < ty.start[size_t(y) + 1]; ++ky)
								rowTaps.push_back(
								    {(tz.taps[kz].index * hin + ty.taps[ky].index) * win * C, tz.taps[kz].weight * ty.taps[ky].weight});
						T* row = dst + r * wout * C;
						if (rowTaps.empty() || xhi < 0)
						{
							std::fill(row, row + wout * C, T(0));
							continue;
						}
						const int64_t b0 = xlo * C, b1 = (xhi + 1) * C;
						{
							const T* s0 = src + rowTaps[0].index;
							const double w = rowTaps[0].weight;
							double* bd = blend.data();
#pragma omp simd
							for (int64_t i = b0; i < b1; ++i)
								bd[i] = w * static_cast<double>(s0[i]);
						}
						for (size_t k = 1; k < rowTaps.size(); ++k)
						{
							const T* sk = src + rowTaps[k].index;
							const double w = rowTaps[k].weight;
							double* bd = blend.data();
#pragma omp simd
							for (int64_t i = b0; i < b1; ++i)
								bd[i] += w * static_cast<double>(sk[i]);
						}
						const double* bl = blend.data();
						if (C == 1 && tx.twoTaps)
						{
							const int64_t* i0 = tx.i0.data();
							const int64_t* i1 = tx.i1.data();
							const double* w0 = tx.w0.data();
							const double* w1 = tx.w1.data();
							for (int64_t x = 0; x < wout; ++x)
								row[x] = pixelCast<T>(w0[x] * bl[i0[x]] + w1[x] * bl[i1[x]]);
							continue;
						}
						if (C == 1)
						{
							for (int64_t x = 0; x < wout; ++x)
							{
								double v = 0.0;
								for (size_t kx = tx.start[size_t(x)]; kx < tx.start[size_t(x) + 1]; ++kx)
									v += tx.taps[kx].weight * bl[tx.taps[kx].index];
								row[x] = pixelCast<T>(v);
							}
							continue;
						}
						for (int64_t x = 0; x < wout; ++x)
						{
							T* o = row + x * C;
							for (int c = 0; c < C; ++c)
							{
								double v = 0.0;
								for (size_t kx = tx.start[size_t(x)]; kx < tx.start[size_t(x) + 1]; ++kx)
									v += tx.taps[kx].weight * bl[tx.taps[kx].index * C + c];
								o[c] = pixelCast<T>(v);
							}
						}
					}
				}
				return;
			}

			// General placement (rotations, shears): taps per sample point.
			const Eigen::Vector3d stepX = a.block<3, 1>(0, 0), stepY = a.block<3, 1>(0, 1), stepZ = a.block<3, 1>(0, 2);
			const int sx = subSamples(stepX.norm(), average), sy = subSamples(stepY.norm(), average),
			          sz = subSamples(stepZ.norm(), average);
			std::vector<Eigen::Vector3d> offsets;
			for (int kz = 0; kz < sz; ++kz)
				for (int ky = 0; ky < sy; ++ky)
					for (int kx = 0; kx < sx; ++kx)
						offsets.push_back(stepX * ((kx + 0.5) / sx - 0.5) + stepY * ((ky + 0.5) / sy - 0.5) +
						                  stepZ * ((kz + 0.5) / sz - 0.5));
			const double w0 = 1.0 / static_cast<double>(offsets.size());
#pragma omp parallel if (parallel)
			{
				std::vector<double> acc(static_cast<size_t>(C));
#pragma omp for schedule(static)
				for (int64_t r = 0; r < rows; ++r)
				{
					const int64_t z = r / hout, y = r % hout;
					const Eigen::Vector3d rowStart = a.block<3, 1>(0, 3) + stepY * double(y) + stepZ * double(z);
					T* row = dst + r * wout * C;
					for (int64_t x = 0; x < wout; ++x)
					{
						std::fill(acc.begin(), acc.end(), 0.0);
						const Eigen::Vector3d p = rowStart + stepX * double(x);
						for (const Eigen::Vector3d& o : offsets)
						{
							Tap ax[2], ay[2], az[2];
							const int nx = axisTaps(p.x() + o.x(), di.width, linear, w0, ax);
							const int ny = nx ? axisTaps(p.y() + o.y(), di.height, linear, 1.0, ay) : 0;
							const int nz = ny ? axisTaps(p.z() + o.z(), di.slices, linear, 1.0, az) : 0;
							for (int iz = 0; iz < nz; ++iz)
								for (int iy = 0; iy < ny; ++iy)
									for (int ix = 0; ix < nx; ++ix)
									{
										const double w = az[iz].weight * ay[iy].weight * ax[ix].weight;
										const T* q = src + ((az[iz].index * hin + ay[iy].index) * win + ax[ix].index) * C;
										for (int c = 0; c < C; ++c)
											acc[size_t(c)] += w * static_cast<double>(q[c]);
									}
						}
						for (int c = 0; c < C; ++c)
							row[x * C + c] = pixelCast<T>(acc[size_t(c)]);
					}
				}
			}
		}
	} // namespace

	ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet* input, const SharedImageSet* reference)
	    : m_input(input)
	{
		setReference(reference);
	}

	ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

	bool ImageResamplingAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage();
		if (!set || set->empty())
			return false;
		if (out)
			*out = new ImageResamplingAlgorithm(set);
		return true;
	}

	void ImageResamplingAlgorithm::setInput(SharedImageSet* input, std::vector<ImageDescriptorWorld> targets, bool inPlace)
	{
		m_input = input;
		m_targets = std::move(targets);
		m_inPlace = inPlace;
	}

	void ImageResamplingAlgorithm::setReference(const SharedImageSet* reference)
	{
		m_targets.clear();
		if (!reference)
			return;
		for (const auto& img : reference->images())
			m_targets.push_back(img->descriptorWorld());
	}

	void ImageResamplingAlgorithm::setTargetSpacing(const Eigen::Vector3d& spacing)
	{
		p_targetSpacing = spacing;
		p_resamplingMode = TargetSpacing;
	}

	void ImageResamplingAlgorithm::setTargetDimensions(const Eigen::Vector3i& dimensions)
	{
		p_targetDimensions = dimensions;
		p_resamplingMode = TargetDimensions;
	}

	void ImageResamplingAlgorithm::setTargetPercent(const Eigen::Vector3d& percent)
	{
		p_targetPercent = percent;
		p_resamplingMode = TargetPercent;
	}

	ImageDescriptorWorld ImageResamplingAlgorithm::targetGrid(const SharedImage& frame) const
	{
		ImageDescriptor d = frame.descriptor();
		const Eigen::Vector3d extent = d.extent();
		Eigen::Vector3i dims = d.dimensions();
		Eigen::Vector3d spacing = d.spacing;
		// A 2-D image stays 2-D whatever the z target says.
		const int axes = d.slices == 1 ? 2 : 3;
		for (int i = 0; i < axes; ++i)
		{
			switch (p_resamplingMode.value())
			{
			case TargetSpacing:
			{
				const double ts = p_targetSpacing.value()[i];
				if (!(ts > 0.0) || !std::isfinite(ts))
					continue;
				dims[i] = std::max(1, static_cast<int>(std::lround(extent[i] / ts)));
				spacing[i] = p_preserveExtent ? extent[i] / dims[i] : ts;
				break;
			}
			case TargetDimensions:
			{
				const int td = p_targetDimensions.value()[i];
				if (td <= 0)
					continue;
				dims[i] = td;
				if (p_preserveExtent)
					spacing[i] = extent[i] / td;
				break;
			}
			case TargetPercent:
			default:
			{
				const double pct = p_targetPercent.value()[i];
				if (!(pct > 0.0) || !std::isfinite(pct))
					continue;
				dims[i] = std::max(1, static_cast<int>(std::lround(dims[i] * pct / 100.0)));
				if (p_preserveExtent)
					spacing[i] = extent[i] / dims[i];
				break;
			}
			}
		}
		d.setDimensions(dims);
		d.spacing = spacing;
		// The new grid is centred where the old one was, so the image matrix stays.
		return {d, frame.matrixToWorld()};
	}

	std::unique_ptr<SharedImage> ImageResamplingAlgorithm::resample(const SharedImage& in, const ImageDescriptorWorld& target,
	                                                                InterpolationMode mode, ReductionMode reduction)
	{
		ImageDescriptor d = in.descriptor();
		d.setDimensions(target.descriptor.dimensions());
		d.spacing = target.descriptor.spacing;
		d.isMetric = target.descriptor.isMetric;
		auto out = std::make_unique<SharedImage>(MemImage::create(d, MemImage::Fill::Uninitialized));
		out->setMatrixToWorld(target.matrixToWorld);
		out->setModality(in.modality());

		const Eigen::Matrix4d a = in.pixelToWorldMatrix().inverse() * ImageDescriptorWorld(d, target.matrixToWorld).pixelToWorldMatrix();
		const bool linear = mode == InterpolationMode::Linear;
		const bool average = reduction == Average;
		dispatchPixelType(d.pixelType,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  resampleKernel<T>(*in.mem()->typed<T>(), *out->mem()->typed<T>(), a, linear, average);
		                  });
		out->setDirtyMem();
		return out;
	}

	void ImageResamplingAlgorithm::compute()
	{
		m_output.reset();
		setStatus(Unknown);
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kCategory, "No input image set to resample.");
			setStatus(IncompatibleInput);
			return;
		}
		const int n = m_input->size();
		const int k = static_cast<int>(m_targets.size());
		std::vector<std::pair<int, ImageDescriptorWorld>> jobs;
		if (k == 0)
			for (int i = 0; i < n; ++i)
				jobs.emplace_back(i, targetGrid(*m_input->get(i)));
		else if (k == n || k == 1 || n == 1)
			for (int i = 0; i < std::max(n, k); ++i)
				jobs.emplace_back(n == 1 ? 0 : i, m_targets[size_t(k == 1 ? 0 : i)]);
		else
		{
			QV_LOG_ERROR(kCategory, "Cannot resample {} frames onto {} target descriptors.", n, k);
			setStatus(IncompatibleInput);
			return;
		}
		for (const auto& [i, t] : jobs)
		{
			const ImageDescriptor& d = t.descriptor;
			if (d.width <= 0 || d.height <= 0 || d.slices <= 0 || !(d.spacing.array() > 0.0).all() || !d.spacing.allFinite() ||
			    !t.matrixToWorld.allFinite() || std::abs(t.matrixToWorld.topLeftCorner<3, 3>().determinant()) < 1e-12)
			{
				QV_LOG_ERROR(kCategory, "Invalid target grid: dimensions {} {} {}, spacing {} {} {}.", d.width, d.height, d.slices,
				             d.spacing.x(), d.spacing.y(), d.spacing.z());
				setStatus(InvalidParameters);
				return;
			}
		}

		// Label values must never be blended.
		const bool label = m_input->modality() == Data::LABEL;
		const InterpolationMode mode = label ? InterpolationMode::Nearest : p_interpolationMode.value();
		const ReductionMode reduction = label ? Lookup : p_reductionMode.value();

		std::unique_ptr<Progress::Task> task;
		if (m_progress)
			task = std::make_unique<Progress::Task>(m_progress, static_cast<int>(jobs.size()), "Resampling images");
		std::vector<std::shared_ptr<SharedImage>> frames;
		try
		{
			for (const auto& [i, t] : jobs)
			{
				if (task && task->wasCanceled())
				{
					setStatus(Canceled);
					return;
				}
				const std::shared_ptr<SharedImage> in = m_input->getShared(i);
				if (p_shareUnchangedFrames && in->descriptorWorld().isSpatiallyCompatible(t, 1e-9))
					frames.push_back(in);
				else
					frames.push_back(resample(*in, t, mode, reduction));
				if (task)
					task->incrementStep();
			}
		}
		catch (const std::bad_alloc&)
		{
			QV_LOG_ERROR(kCategory, "Not enough memory to resample the images.");
			setStatus(OutOfMemory);
			return;
		}

		if (m_inPlace)
		{
			while (!m_input->empty())
				m_input->remove(m_input->size() - 1);
			for (auto& f : frames)
				m_input->add(std::move(f));
		}
		else
		{
			m_output = p_copyComponents ? m_input->clone(SharedImageSet::CloneWithoutFrames) : std::make_unique<SharedImageSet>();
			m_output->setName(m_input->name());
			for (auto& f : frames)
				m_output->add(std::move(f));
			m_output->setModality(m_input->modality());
		}
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList ImageResamplingAlgorithm::takeOutput()
	{
		OwningDataList out;
		out.add(std::move(m_output));
		return out;
	}
} // namespace Quorvane
