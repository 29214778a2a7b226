/*
 * Estimates a multiplicative intensity field with a model and outputs either that field or every
 * input frame divided by it. correct() does the work: it brings one reference frame onto the
 * model's grid, predicts the field there, refines it by dividing and predicting again, and returns
 * it to the input's grid, where it is smoothed, rescaled and applied. compute() wraps this in
 * status handling and stops exceptions derived from std::exception. setupModel() loads the model
 * and fixes m_fieldDimensions, the grid that correct() works on, so it must have succeeded before
 * any frame is prepared. It runs from configure(), or from correct() when a changed setting has
 * dropped the model.
 */
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParamTraits.h"
#include "host/core/Progress.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationsSequence.h"
#include "ml/inference/Engine.h"
#include "ml/inference/MachineLearningModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kMRIBiasFieldCorrectionAlgorithmCategory = "ML.MRIBiasFieldCorrectionAlgorithm";
		// Means at or below this are taken as zero: no ratio is formed with them.
		constexpr double kSmallMean = 1e-6;

		/// As Eigen prints a row vector: each number right-aligned to the width of the widest.
		std::string dimensionsText(const Eigen::Vector3i& d)
		{
			std::ostringstream s;
			s << d.transpose();
			return s.str();
		}

		/// The mean intensity of an expression's frames, averaged over its channels.
		template <typename E> double scalarMean(const E& e)
		{
			// There is no test for finite values here: this mean is taken of the working frame, in
			// which preprocessFinite() has already replaced the input's NaN and infinite voxels.
			const Eigen::VectorXd perChannel = e.mean();
			return perChannel.size() > 0 ? perChannel.mean() : 0.0;
		}

		/// The mean over the finite values of an expression's frames, averaged over its channels; 0 without any.
		/// NaN and infinite voxels take no part: a mean with them would carry them into every voxel of the field.
		template <typename E> double finiteMean(const E& e)
		{
			// Sum and count are taken separately, so left-out voxels do not weigh as zeros: {2,
			// NaN, 4} gives 6 / 2 = 3, not 6 / 3 = 2.
			const Eigen::VectorXd sums = e.isFinite().select(e, 0.0).sum();
			const Eigen::VectorXd counts = e.isFinite().sum();
			double total = 0.0;
			int channels = 0;
			// A channel without a finite value is skipped, not averaged in as 0.
			for (Eigen::Index c = 0; c < sums.size(); ++c)
				if (counts[c] > 0.0)
				{
					total += sums[c] / counts[c];
					++channels;
				}
			return channels > 0 ? total / channels : 0.0;
		}

		// The array refers to the set's own pixels, so assigning to leaf(set) writes into the set.
		// Callers pass std::as_const(set) to get the read-only overload below.
		ImageMath::Array<SharedImageSet> leaf(SharedImageSet& set)
		{
			return ImageMath::Array<SharedImageSet>(set);
		}
		ImageMath::Array<const SharedImageSet> leaf(const SharedImageSet& set)
		{
			return ImageMath::Array<const SharedImageSet>(set);
		}

		/// A new frame of the descriptor, lying where `like` lies.
		std::shared_ptr<SharedImage> frameLike(const SharedImage& like, const ImageDescriptor& d)
		{
			// The pixels are left uninitialised, so the caller must write all of them before the
			// frame is read. Only matrix and modality are carried over; deformation and mask are
			// up to the caller.
			auto frame = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
			frame->setMatrix(like.matrix());
			frame->setModality(like.modality());
			return frame;
		}

		/// A one-frame set holding the frame's intensities as float pixels.
		std::unique_ptr<SharedImageSet> floatCopy(const SharedImage& frame, ImageMath::DeviceStrategy cap)
		{
			// With shift 0 and scale 1 the stored numbers are the intensities themselves, whatever
			// mapping the source frame uses.
			ImageDescriptor d = frame.descriptor();
			d.pixelType = PixelType::Float;
			d.shift = 0.0;
			d.scale = 1.0;
			auto copy = frameLike(frame, d);
			ImageMath::makeArray(*copy) = ImageMath::Array<const SharedImage>(frame).capStrategy(cap);
			auto set = std::make_unique<SharedImageSet>();
			set->add(std::move(copy));
			return set;
		}

		Operation::Specs specs(const std::string& name, Properties properties)
		{
			Operation::Specs s;
			s.name = name;
			s.properties = std::move(properties);
			s.phase = Phase::Always;
			return s;
		}
	} // namespace

	MRIBiasFieldCorrectionAlgorithm::MRIBiasFieldCorrectionAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
		p_forceCPU.setLabel("Run On CPU Only");
		p_fieldSmoothingHalfKernel.setLabel("Field Smoothing");
		p_fieldSmoothingHalfKernel.setAttribute("tooltip", "Additional field smoothing kernel radius");
		p_outputIsField.setLabel("Output Is Field");
		p_preserveMeanIntensity.setLabel("Preserve Mean Image Intensity");
		p_modelPreset.setLabel("Model Preset");
		p_modelPreset.setAttribute("values", "Custom,Generic2D,Generic3D");
		p_modelPreset.setType(PropertiesDetail::EnumNumber);
		p_configPath.setLabel("Custom Model Config File Path");
		p_configPath.setType(PropertiesDetail::Path);
		// The handler below runs only when the preset changes, so the starting state has to be set
		// here.
		p_configPath.setAttribute("hidden", "true");
		p_fieldDimensions.setLabel("Dimensions For Field Estimation");
		p_iterations.setLabel("Iterations");

		// The model path is offered only for custom models.
		p_modelPreset.signalValueChanged.connect([this]
		                                         { p_configPath.setAttribute("hidden", p_modelPreset == Custom ? "false" : "true"); });
		// A model belongs to the settings it was set up for.
		for (ParameterBase* p : std::initializer_list<ParameterBase*>{&p_modelPreset, &p_configPath, &p_fieldDimensions})
			p->signalValueChanged.connect([this] { resetModel(); });
		// The device can change without loading the model again, so a living engine is simply
		// told. Without a model there is nothing to do, as setupModel() hands over the current
		// value after loading.
		p_forceCPU.signalValueChanged.connect(
		    [this]
		    {
			    if (m_model && m_model->engine())
				    m_model->engine()->p_forceCPU = p_forceCPU.value();
		    });
	}

	MRIBiasFieldCorrectionAlgorithm::~MRIBiasFieldCorrectionAlgorithm() = default;

	bool MRIBiasFieldCorrectionAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		const std::vector<SharedImageSet*> sets = data.getImages();
		if (sets.size() != 1)
			return false;
		SharedImageSet* set = sets.front();
		if (set->modality() != Data::MRI && set->modality() != Data::NA)
			return false;
		// Tests each frame, as they are all corrected by the same field. A set without frames
		// passes this loop and is turned down later by correct().
		for (const auto& frame : set->images())
		{
			const ImageDescriptor& d = frame->descriptor();
			if ((d.dimension() != 2 && d.dimension() != 3) || d.channels != 1)
				return false;
		}
		if (out)
			*out = new MRIBiasFieldCorrectionAlgorithm(set);
		return true;
	}

	void MRIBiasFieldCorrectionAlgorithm::configure(const Properties* p)
	{
		// The parameters must be read first, since setupModel() works from them. Its result is not
		// needed here: after a failure m_model is empty and correct() tries again.
		Algorithm::configure(p);
		setupModel();
	}

	void MRIBiasFieldCorrectionAlgorithm::resetModel()
	{
		m_model.reset();
	}

	bool MRIBiasFieldCorrectionAlgorithm::setupModel()
	{
		QV_LOG_INFO(kMRIBiasFieldCorrectionAlgorithmCategory, "Setting up model...");
		// A member copy takes the sizes, because zeros in it are replaced below while the
		// parameter keeps what the user entered. Writing them to the parameter would also fire the
		// handler that drops the model.
		m_fieldDimensions = p_fieldDimensions.value();
		// Whatever fails below, no model of earlier settings stays.
		resetModel();
		std::string path;
		if (p_modelPreset != Custom)
		{
			if (!p_configPath.value().empty())
				QV_LOG_WARN(kMRIBiasFieldCorrectionAlgorithmCategory, "Preset has been selected: configPath will be ignored");
			const std::unordered_map<int, std::pair<std::string, Eigen::Vector3i>> presets = {
			    {Generic2D, {"Generic96x96x8", Eigen::Vector3i(96, 96, 8)}},
			    {Generic3D, {"Generic128x128x128", Eigen::Vector3i(128, 128, 128)}}};
			const auto preset = presets.find(int(p_modelPreset.value()));
			if (preset == presets.end())
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "No such preset has been defined");
				return false;
			}
			path = "MR-BiasFieldEstimation/" + preset->second.first;
			// ONNX is preferred when both engines are registered; Generic3D then loads
			// MR-BiasFieldEstimation/Generic128x128x128/Bias-Field-ONNX.yaml.
			if (Engine::isRegistered("onnx", true))
				path += "/Bias-Field-ONNX.yaml";
			else if (Engine::isRegistered("torch", true))
				path += "/Bias-Field-Torch.yaml";
			else
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Presets cannot be used since there is no suitable deep learning engine registered");
				return false;
			}
			// A 0 asks for the preset's size on that axis alone: (0, 0, 32) with Generic3D becomes
			// (128, 128, 32).
			for (int k = 0; k < 3; ++k)
				if (m_fieldDimensions[k] == 0)
					m_fieldDimensions[k] = preset->second.second[k];
		}
		else
		{
			if (p_configPath.value().empty())
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Empty custom model config path");
				setStatus(InvalidParameters);
				return false;
			}
			path = p_configPath.value();
		}
		// A custom model has no preset sizes to fill in, so a 0 left in the parameter arrives at
		// this test unchanged.
		if (m_fieldDimensions.minCoeff() < m_minimumFieldDimension)
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Data size too small for model, increase internal field dimensions");
			return false;
		}

		QV_LOG_INFO(kMRIBiasFieldCorrectionAlgorithmCategory, "Loading model: {}", path);
		m_model = MachineLearningModel::create(path, PredictionOutput::Image);
		// A model without an engine counts as not loaded: the device setting below and the handler
		// for it both go through the engine.
		if (!m_model || !m_model->engine())
		{
			m_model.reset();
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Failed to load the model");
			return false;
		}
		m_model->engine()->p_forceCPU = p_forceCPU.value();
		QV_LOG_INFO(kMRIBiasFieldCorrectionAlgorithmCategory, "Model setup done");
		return true;
	}

	void MRIBiasFieldCorrectionAlgorithm::compute()
	{
		setStatus(Error);
		m_output.reset();
		try
		{
			// correct() may have replaced Error by a more precise status such as IncompatibleInput
			// or Canceled, so a false result leaves the status alone.
			if (!correct())
			{
				m_output.reset();
				return;
			}
		}
		catch (const std::exception& e)
		{
			// Failures of the operations, the model or the image maths end the run with an error, never an exception.
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "{}", e.what());
			m_output.reset();
			setStatus(Error);
			return;
		}
		setStatus(Success);
		// Sent only after a successful run, when output and status are both in place.
		signalOutputChanged.emitSignal();
	}

	bool MRIBiasFieldCorrectionAlgorithm::correct()
	{
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Empty input");
			setStatus(IncompatibleInput);
			return false;
		}
		// The field is estimated from this one frame and later divides all of them voxel by voxel,
		// which is why the frames must agree in their dimensions.
		const SharedImage& reference = *m_input->get(-1);
		const Eigen::Vector3i referenceDimensions = reference.descriptor().dimensions();
		for (const auto& frame : m_input->images())
			if (frame->descriptor().dimensions() != referenceDimensions)
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "All images need to have the same dimensions");
				return false;
			}
		// Zero is allowed, as it stands for the preset's size; only negative sizes are refused.
		if (p_fieldDimensions.value().minCoeff() < 0)
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Resampling dimensions need to be positive or zero");
			setStatus(InvalidParameters);
			return false;
		}
		const uint64_t iterations = p_iterations.value();
		if (iterations == 0)
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "At least one iteration required");
			return false;
		}
		m_inputDimensions = referenceDimensions;
		const bool planar = reference.descriptor().dimension() == 2;
		// A change of preset, path or field dimensions drops the model, so one that is still here
		// was loaded for the m_fieldDimensions used from now on.
		if (!m_model && !setupModel())
			return false;
		const bool forceCPU = p_forceCPU.value();
		const ImageMath::DeviceStrategy cap = forceCPU ? ImageMath::CPU : ImageMath::Any;

		// The working frame: the reference's intensities in float, brought onto the field grid.
		std::shared_ptr<SharedImageSet> working = floatCopy(reference, cap);
		working->setModality(m_input->modality());
		// Built anew for each run, because whether a resampling is needed depends on the current
		// input. When the grids already match, the sequence stays empty.
		m_preprocessing = std::make_unique<OperationsSequence>(false);
		if (m_inputDimensions != m_fieldDimensions)
		{
			QV_LOG_DEBUG(kMRIBiasFieldCorrectionAlgorithmCategory, "Resampling input to shape [{}]", dimensionsText(m_fieldDimensions));
			Properties resample;
			resample.setParam("target_dims", m_fieldDimensions);
			if (!m_preprocessing->addOperation(specs("ResampleDims", std::move(resample))).ok())
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Preprocessing of the input image failed");
				return false;
			}
		}
		if (forceCPU)
			m_preprocessing->setOperationsComputingDevice(ComputingDevice::ForceCPU);
		working = preprocessFinite(std::move(working), cap);
		if (!working || working->size() != 1)
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Preprocessing of the input image failed");
			return false;
		}
		if (planar)
		{
			// The plane (resampled to the field's slices where it was) fills the field grid; where it is smaller,
			// its edge voxels repeat.
			const SharedImage& plane = *working->get(0);
			ImageDescriptor d = plane.descriptor();
			d.setDimensions(m_fieldDimensions);
			auto lifted = frameLike(plane, d);
			ImageMath::makeArray(*lifted) = ImageMath::makeArray(plane).block(Eigen::Vector3i::Zero(), m_fieldDimensions).capStrategy(cap);
			auto set = std::make_shared<SharedImageSet>();
			set->add(std::move(lifted));
			set->setModality(working->modality());
			working = std::move(set);
		}
		// The last check before the model: from here on, working frame, predictions and field are
		// combined voxel by voxel on exactly this grid.
		if (working->get(0)->descriptor().dimensions() != m_fieldDimensions)
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Preprocessed input dimensions do not match expectation");
			return false;
		}

		m_model->setProgress(m_progress);
		// The iteration count is 64 bits wide and the task counts in int, so larger numbers are
		// capped instead of wrapping to a negative total.
		Progress::Task task(m_progress, int(std::min<uint64_t>(iterations, uint64_t(std::numeric_limits<int>::max()))),
		                    "Estimating the bias field");
		// Asks and reports in one: it logs and sets Canceled only when the task was canceled, and
		// returns whether it was.
		const auto canceled = [&]
		{
			if (!task.wasCanceled())
				return false;
			QV_LOG_WARN(kMRIBiasFieldCorrectionAlgorithmCategory, "Bias field correction canceled");
			setStatus(Canceled);
			return true;
		};
		std::unique_ptr<SharedImageSet> field = predictField(*working, task);
		if (!field)
		{
			// predictField() returns null both when canceled and when the prediction failed. This
			// call tells them apart: after a mere failure the status remains Error.
			canceled();
			return false;
		}
		task.incrementStep();
		if (iterations >= 2)
		{
			const bool preserve = p_preserveMeanIntensity.value();
			// Measured before the first division, this is the mean that each pass restores in the
			// working frame.
			const double m0 = preserve ? scalarMean(leaf(*working)) : 0.0;
			// The first pass divides by the field itself, every later one by the prediction before it.
			SharedImageSet* divisor = field.get();
			std::unique_ptr<SharedImageSet> previous;
			// Apart from the mean scaling, the working frame is the original divided by the field
			// gathered so far. A voxel of 120 with a first field of 1.2 becomes 100; if the model
			// then predicts 1.25, the field grows to 1.5, and the next pass divides 100 by 1.25,
			// giving 80 = 120 / 1.5.
			for (uint64_t k = 1; k < iterations; ++k)
			{
				if (canceled())
					return false;
				if (preserve && std::abs(m0) > kSmallMean)
				{
					// A trial division gives the mean that this pass would produce. With m0 = 100
					// and m = 80 the divisor shrinks by 0.8, which lifts the quotients back to a
					// mean of 100. In the first pass this scales the field itself, later only a
					// prediction already multiplied into it; the final scaling further down
					// settles the field's overall factor.
					const double m = scalarMean(divideIfNotZero(leaf(*working), leaf(*divisor)));
					if (std::abs(m) > kSmallMean)
						leaf(*divisor) *= m / m0;
				}
				// Must come before the field is multiplied below, since in the first pass the
				// divisor is the field.
				leaf(*working) = divideIfNotZero(leaf(*working), leaf(*divisor));
				std::unique_ptr<SharedImageSet> prediction = predictField(*working, task);
				if (!prediction)
				{
					canceled();
					return false;
				}
				leaf(*field) *= leaf(std::as_const(*prediction));
				// Keeps the prediction alive for the next pass, which reads it through divisor.
				// The one it replaces is no longer needed, as the working frame has already been
				// divided by it.
				previous = std::move(prediction);
				divisor = previous.get();
				task.incrementStep();
			}
		}
		if (canceled())
			return false;

		// Back to the input's grid; a plane takes the middle of three slices.
		Eigen::Vector3i target = m_inputDimensions;
		// A field with fewer than three slices keeps its own count. The slice taken below is
		// target[2] / 2: index 1 of three or of two slices, index 0 of a single one.
		if (planar)
			target[2] = std::min(m_fieldDimensions[2], 3);
		std::shared_ptr<SharedImageSet> onInputGrid = std::move(field);
		if (m_fieldDimensions != target)
		{
			QV_LOG_DEBUG(kMRIBiasFieldCorrectionAlgorithmCategory, "Resampling field to input shape [{}]", dimensionsText(m_inputDimensions));
			Properties resample;
			resample.setParam("target_dims", target);
			onInputGrid = runOperation("ResampleDims", resample, onInputGrid);
			// The dimensions are checked as well, because the field is combined with the input
			// voxel by voxel from here on.
			if (!onInputGrid || onInputGrid->size() != 1 || onInputGrid->get(0)->descriptor().dimensions() != target)
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Resampling the field to the input shape failed");
				return false;
			}
		}
		if (planar)
		{
			// The slice gets the input's dimensions, so that the field of a plane is a plane again
			// before it is smoothed and applied.
			const SharedImage& volume = *onInputGrid->get(0);
			ImageDescriptor d = volume.descriptor();
			d.setDimensions(m_inputDimensions);
			auto slice = frameLike(volume, d);
			ImageMath::makeArray(*slice) =
			    ImageMath::makeArray(volume)
			        .block(Eigen::Vector3i(0, 0, target[2] / 2), Eigen::Vector3i(m_inputDimensions[0], m_inputDimensions[1], 1))
			        .capStrategy(cap);
			auto set = std::make_shared<SharedImageSet>();
			set->add(std::move(slice));
			set->setModality(onInputGrid->modality());
			onInputGrid = std::move(set);
		}

		// An unset radius counts as 0, and no smoothing is done below 1.
		const int halfKernel = p_fieldSmoothingHalfKernel.value().value_or(0);
		if (halfKernel >= 1)
		{
			Properties smooth;
			// The radius is in pixels, not millimetres. As the field is already back on the
			// input's grid, a radius of 2 means two pixels of the input, not of the model's grid.
			smooth.setParam("half_kernel_size", double(halfKernel));
			smooth.setParam("kernel_size_in_mm", false);
			onInputGrid = runOperation("Smooth", smooth, onInputGrid);
			if (!onInputGrid || onInputGrid->size() != 1)
			{
				QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Field smoothing failed");
				return false;
			}
		}
		SharedImageSet& finalField = *onInputGrid;

		if (p_preserveMeanIntensity.value())
		{
			// Unlike the working frame, the input still holds its NaN and infinite voxels, so only
			// finite values are averaged. Both means cover all frames together: the mean of the
			// whole set is kept, not that of each frame.
			const double a = finiteMean(leaf(std::as_const(*m_input)));
			const double b = finiteMean(divideIfNotZero(leaf(std::as_const(*m_input)), leaf(std::as_const(finalField))));
			// An input mean of 100 that the correction would lower to 80 scales the field by 0.8,
			// which brings the corrected mean back to 100. With a mean near zero the ratio says
			// nothing, so the field stays unscaled and the run goes on with a warning.
			if (std::abs(b) > kSmallMean && std::abs(a) > kSmallMean)
				leaf(finalField) *= b / a;
			else
				QV_LOG_WARN(kMRIBiasFieldCorrectionAlgorithmCategory, "Mean field intensity not preserved");
		}

		if (p_outputIsField.value())
		{
			// The field is given out after smoothing and scaling, so it is the same one the input
			// would have been divided by.
			m_output = finalField.clone(SharedImageSet::CloneIndependent);
			return m_output->size() == 1;
		}
		// Every frame divided by the one field, as float intensities through the frame's own mapping.
		auto corrected = std::make_unique<SharedImageSet>();
		for (const auto& frame : m_input->images())
		{
			ImageDescriptor d = frame->descriptor();
			d.pixelType = PixelType::Float;
			auto out = frameLike(*frame, d);
			// frameLike() does not carry deformation and mask over, so they are added here; the
			// pixels are written for all frames at once further down.
			out->setDeformation(frame->deformation());
			out->setMask(frame->mask());
			corrected->add(std::move(out));
		}
		corrected->setModality(m_input->modality());
		corrected->takeTimestampsFrom(*m_input);
		// Non-finite voxels stay as they were (a field of 0 would turn an infinity into 0).
		const auto in = leaf(std::as_const(*m_input));
		leaf(*corrected) = in.isFinite().select(divideIfNotZero(in, leaf(std::as_const(finalField))), in);
		if (corrected->size() != m_input->size())
			return false;
		// Stored last, so that m_output never holds a half-written result.
		m_output = std::move(corrected);
		return true;
	}

	std::shared_ptr<SharedImageSet> MRIBiasFieldCorrectionAlgorithm::preprocessFinite(std::shared_ptr<SharedImageSet> working,
	                                                                                 ImageMath::DeviceStrategy cap)
	{
		const auto x = leaf(std::as_const(*working));
		const Eigen::VectorXd finite = x.isFinite().sum();
		const double pixels = double(working->get(0)->descriptor().numberOfPixels());
		// When each voxel of each channel is finite, one plain pass is enough. The size test comes
		// first because minCoeff() needs at least one element.
		if (finite.size() == 0 || finite.minCoeff() == pixels)
			return m_preprocessing->process(std::move(working), Phase::Always);

		// NaN and infinite voxels are left out of the estimate: the resampling averages the finite voxels alone
		// (the finite values with 0 in their place, divided by the resampled share of finite voxels), and a voxel
		// of the grid that no finite voxel reaches takes the mean of the finite ones.
		const double fill = finiteMean(x);
		// The clone provides a frame of the same geometry; its values are overwritten with 1 for
		// finite voxels and 0 for the others.
		auto share = std::shared_ptr<SharedImageSet>(working->clone(SharedImageSet::CloneDeep));
		// Must come before the working set is overwritten on the next line: x reads that set, and
		// once its gaps are filled with 0 every voxel would count as finite. The mean above has to
		// be taken first for the same reason.
		leaf(*share) = x.isFinite().capStrategy(cap);
		leaf(*working) = x.isFinite().select(x, 0.0).capStrategy(cap);
		// The working set is given away here, so x must not be used any more. Both sets go through
		// the same sequence, which makes the shares match the weights that the values were
		// resampled with.
		std::shared_ptr<SharedImageSet> values = m_preprocessing->process(std::move(working), Phase::Always);
		share = m_preprocessing->process(std::move(share), Phase::Always);
		if (!values || !share || values->size() != 1 || share->size() != 1 ||
		    values->get(0)->descriptor().dimensions() != share->get(0)->descriptor().dimensions())
			return nullptr;
		const auto w = leaf(std::as_const(*share));
		// A grid voxel drawn half from a voxel of 100 and half from a NaN one holds 50 with a
		// share of 0.5, and the division restores 100.
		leaf(*values) = (w > 0.0).select(divideIfNotZero(leaf(std::as_const(*values)), w), fill).capStrategy(cap);
		return values;
	}

	std::unique_ptr<SharedImageSet> MRIBiasFieldCorrectionAlgorithm::predictField(const SharedImageSet& working, const Progress::Task& task)
	{
		std::unique_ptr<SharedImageSet> prediction = m_model->predict(working);
		// Asked before the result is checked, so that a canceled prediction is not logged as a
		// failed one.
		if (task.wasCanceled())
			return nullptr;
		const ImageDescriptor& w = working.get(0)->descriptor();
		// The prediction multiplies the field and divides the working frame voxel by voxel, so one
		// frame with the same dimensions and channels is required.
		if (!prediction || prediction->size() != 1 || prediction->get(0)->descriptor().dimensions() != w.dimensions() ||
		    prediction->get(0)->descriptor().channels != w.channels)
		{
			QV_LOG_ERROR(kMRIBiasFieldCorrectionAlgorithmCategory, "Model prediction failed");
			return nullptr;
		}
		// The field is accumulated in float whatever the model gives.
		const SharedImage& frame = *prediction->get(0);
		const ImageDescriptor& d = frame.descriptor();
		// Float pixels that hold the intensities directly are passed on without a copy; other
		// types or mappings are converted.
		if (d.pixelType == PixelType::Float && d.storesValues())
			return prediction;
		return floatCopy(frame, p_forceCPU.value() ? ImageMath::CPU : ImageMath::Any);
	}

	std::shared_ptr<SharedImageSet> MRIBiasFieldCorrectionAlgorithm::runOperation(const std::string& name, const Properties& properties,
	                                                                              std::shared_ptr<SharedImageSet> images) const
	{
		// Each call builds its own sequence, so m_preprocessing and its resampling are not
		// touched. A null result means that the operation could not be added or gave nothing, and
		// the callers test for it.
		OperationsSequence sequence(false);
		if (!sequence.addOperation(specs(name, properties)).ok())
			return nullptr;
		if (p_forceCPU.value())
			sequence.setOperationsComputingDevice(ComputingDevice::ForceCPU);
		return sequence.process(std::move(images), Phase::Always);
	}

	OwningDataList MRIBiasFieldCorrectionAlgorithm::takeOutput()
	{
		OwningDataList out;
		// Without an output the list stays empty instead of holding a null entry.
		if (m_output)
			out.add(std::move(m_output));
		return out;
	}
} // namespace Quorvane::ML
