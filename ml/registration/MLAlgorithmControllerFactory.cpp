/*
 * Picks the controller for an algorithm by trying dynamic_casts in a fixed order and building the
 * controller of the first class that fits. Classes served by the host's default controller go
 * through generic(), which joins the cast and the construction and returns null when the class
 * does not fit, so that create() moves on to the next test. The other rows cast in create() itself
 * and construct a specific controller. The factory has no members of its own, so the choice
 * depends on the algorithm's class alone, and every match allocates a new controller.
 */
#include "ml/registration/MLAlgorithmControllerFactory.h"

#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/IoController.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"
#include "ml/algorithms/GenerateBoxSegmentationTrainingDataAlgorithm.h"
#include "ml/algorithms/HyperSpaceAlgorithm.h"
#include "ml/algorithms/CreatePixelwiseLearningStreamAlgorithm.h"
#include "ml/algorithms/DenseFeaturesAlgorithm.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"
#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"
#include "ml/algorithms/LocalizeSegmentAlgorithm.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/algorithms/MeshSegmentationAlgorithm.h"
#include "ml/algorithms/MetricAlgorithm.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/algorithms/ModalitySynthesisAlgorithm.h"
#include "ml/gui/LandmarkPredictionController.h"
#include "ml/gui/LocalConvolutionalNetworkController.h"
#include "ml/gui/MachineLearningModelController.h"
#include "ml/gui/OperationsSequenceController.h"
#include "ml/io/AnnotationSetIoAlgorithm.h"

namespace Quorvane::ML
{
	namespace
	{
		/// The host's generic controller with an empty title.
		template <typename T> AlgorithmController* generic(Algorithm* algorithm, bool scrollable, bool closeAfterCompute)
		{
			// The cast serves as a test only; the controller is built on the base class. A null
			// result is the signal to try the next row, not a failure.
			if (!dynamic_cast<T*>(algorithm))
				return nullptr;
			// Dereferencing is valid here because a null algorithm would already have failed the
			// cast above.
			return new DefaultAlgorithmController(*algorithm, "", scrollable, closeAfterCompute);
		}
	} // namespace

	MLAlgorithmControllerFactory::MLAlgorithmControllerFactory()
	    : AlgorithmControllerFactory("ML", false)
	{
	}

	MLAlgorithmControllerFactory::~MLAlgorithmControllerFactory() = default;

	AlgorithmController* MLAlgorithmControllerFactory::create(Algorithm* algorithm) const
	{
		// A null pointer would fail every cast below and end in null as well; this settles it
		// before the table is walked.
		if (!algorithm)
			return nullptr;

		// The controller table, tested in this order (a derived class takes the first row of a base).
		// A generic row reads `if (auto* c = generic<Class>(algorithm, a, b)) return c;`.
		if (auto* runModel = dynamic_cast<MachineLearningModelAlgorithm*>(algorithm))
			return new MachineLearningModelController(runModel);
		// The two flags are scrollable and closeAfterCompute, in that order: this row asks for a
		// scrollable panel that does not close after computing.
		if (auto* c = generic<KeypointExtractionAlgorithm>(algorithm, true, false))
			return c;
		if (auto* c = generic<LocalizeSegmentAlgorithm>(algorithm, false, false))
			return c;
		// Rows with a controller of their own keep the cast pointer when that controller's
		// constructor is given the concrete class.
		if (auto* sequence = dynamic_cast<OperationsSequenceAlgorithm*>(algorithm))
			return new OperationsSequenceController(sequence);
		if (auto* c = generic<MetricAlgorithm>(algorithm, true, false))
			return c;
		if (auto* c = generic<ModalitySynthesisAlgorithm>(algorithm, false, false))
			return c;
		if (auto* c = generic<DenseFeaturesAlgorithm>(algorithm, true, false))
			return c;
		// With AddPositionAsChannelAlgorithm further down, one of the two rows that set
		// closeAfterCompute; neither is scrollable.
		if (auto* c = generic<CreatePixelwiseLearningStreamAlgorithm>(algorithm, false, true))
			return c;
		// Here the cast only tests the class, and the controller is given the base pointer instead
		// of a typed one.
		if (dynamic_cast<LocalConvolutionalNetworkAlgorithm*>(algorithm))
			return new LocalConvolutionalNetworkController(algorithm);
		if (auto* c = generic<GenerateBoxSegmentationTrainingDataAlgorithm>(algorithm, false, false))
			return c;
		if (auto* landmarks = dynamic_cast<LandmarkPredictionAlgorithm*>(algorithm))
			return new LandmarkPredictionController(landmarks);
		if (auto* c = generic<AddPositionAsChannelAlgorithm>(algorithm, false, true))
			return c;
		if (auto* c = generic<MRIBiasFieldCorrectionAlgorithm>(algorithm, true, false))
			return c;
		if (auto* c = generic<HyperSpaceAlgorithm>(algorithm, false, false))
			return c;
		// The IO controller is given a reference, which is valid because the cast has just
		// succeeded.
		if (auto* io = dynamic_cast<KeypointSetIoAlgorithm*>(algorithm))
			return new IoController(*io, false, false);
		if (auto* c = generic<MeshSegmentationAlgorithm>(algorithm, true, false))
			return c;
		// The box-set file algorithm has no row, like any algorithm outside the table: qvhost reads and writes its files
		// through the IO algorithm itself, and nothing here asks for its panel.
		return nullptr;
	}
} // namespace Quorvane::ML
