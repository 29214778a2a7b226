/*
 * Exercises the factories that connect the ML plug-in to its host: one describes and clones data,
 * one creates algorithms and one picks a controller for an algorithm. The data tests hand local
 * sets to the annotation factory and compare the answer with the source. The controller tests get
 * an algorithm, by identifier or by direct construction, pass it to the controller factory and
 * identify the result by dynamic_cast. Data is declared before the algorithm that points to it,
 * and the algorithm before its controller, so destruction runs from the controller back to the
 * data.
 */
#include "ml/fixtures/DataModelTestUtils.h"
#include "host/gui/DefaultAlgorithmController.h"
#include "host/gui/IoController.h"
#include "host/imaging/Mesh.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/DataItem.h"
#include "ml/data/KeypointSet.h"
#include "ml/algorithms/AddPositionAsChannelAlgorithm.h"
#include "ml/algorithms/CreatePixelwiseLearningStreamAlgorithm.h"
#include "ml/algorithms/DenseFeaturesAlgorithm.h"
#include "ml/algorithms/GenerateBoxSegmentationTrainingDataAlgorithm.h"
#include "ml/algorithms/GroupToDataItemAlgorithm.h"
#include "ml/algorithms/HyperSpaceAlgorithm.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/algorithms/LandmarkPredictionAlgorithm.h"
#include "ml/algorithms/LocalConvolutionalNetworkAlgorithm.h"
#include "ml/algorithms/LocalizeSegmentAlgorithm.h"
#include "ml/algorithms/MachineLearningModelAlgorithm.h"
#include "ml/algorithms/MeshSegmentationAlgorithm.h"
#include "ml/algorithms/MetricAlgorithm.h"
#include "ml/algorithms/ModalitySynthesisAlgorithm.h"
#include "ml/algorithms/MRIBiasFieldCorrectionAlgorithm.h"
#include "ml/algorithms/OperationsSequenceAlgorithm.h"
#include "ml/gui/LandmarkPredictionController.h"
#include "ml/gui/LocalConvolutionalNetworkController.h"
#include "ml/gui/MachineLearningModelController.h"
#include "ml/gui/OperationsSequenceController.h"
#include "ml/io/AnnotationSetIoAlgorithm.h"
#include "ml/registration/MLAlgorithmControllerFactory.h"
#include "ml/registration/MLAlgorithmFactory.h"
#include "ml/registration/MLAnnotationFactory.h"
#include "ml/data/TensorSet.h"
#include "ml/elements/DataElement.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	// An algorithm whose class the controller table does not list, used to show that an unrelated
	// type gets no controller. It is never computed, so the body stays empty.
	class NoAlgorithm : public Algorithm
	{
	public:
		void compute() override {}
	};
} // namespace

// Runs the same queries over the plug-in's four data types and one host type. The host's
// SharedImageSet must get empty strings, which shows that the factory answers for the plug-in's
// own types only.
TEST(MLAnnotationFactory, DescribesThePluginDataTypes)
{
	const MLAnnotationFactory factory;
	EXPECT_EQ(factory.name(), "DataAnnotation");
	EXPECT_FALSE(factory.isPreferred());

	KeypointSet keypoints;
	BoundingBoxSet boxes;
	TensorSet tensors;
	DataItem item;
	SharedImageSet images;
	// The rows hold references, so the five objects above must outlive the table. Icon paths are
	// matched literally: the DataItem icon has no ":/" prefix, unlike the other three.
	const struct
	{
		const Data& data;
		const char* description;
		const char* icon;
	} rows[] = {{keypoints, "KeypointSet", ":/KeypointSet.svg"},
	            {boxes, "BoundingBoxSet", ":/BoundingBoxSet.svg"},
	            {tensors, "TensorSet", ":/TensorSet.svg"},
	            {item, "DataItem", "IconImageSet.png"},
	            {images, "", ""}};
	for (const auto& row : rows)
	{
		EXPECT_EQ(factory.dataDescription(row.data), row.description);
		EXPECT_EQ(factory.dataIconPath(row.data), row.icon);
		EXPECT_TRUE(factory.dataAttributes(row.data).empty());
		EXPECT_TRUE(factory.compatibleDataAnnotations(row.data).empty());
		// The annotation call needs a mutable Data, while the rows hold const references. The cast
		// is well defined because the objects themselves were not declared const.
		EXPECT_EQ(factory.createDataAnnotation("anything", const_cast<Data&>(row.data)), nullptr);
	}
}

// Tells a copy from sharing by changing the clone and then reading the source. Keypoints, boxes
// and data item contents must be independent, whereas a cloned TensorSet points at the same
// tensors.
TEST(MLAnnotationFactory, ClonesSetsByValueAndTensorSetsBySharing)
{
	const MLAnnotationFactory factory;
	// A null source and a type the factory does not handle both give a null result instead of an
	// exception, so a caller has to check what it gets back.
	EXPECT_EQ(factory.cloneData(nullptr), nullptr);
	SharedImageSet images;
	EXPECT_EQ(factory.cloneData(&images), nullptr);

	// The nested braces put a single point at points[0][0][0]. The name is set as well, because a
	// clone has to carry it along with the points.
	KeypointSet keypoints(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}});
	keypoints.setName("points");
	auto keypointCopy = factory.cloneData(&keypoints);
	auto* kc = dynamic_cast<KeypointSet*>(keypointCopy.get());
	ASSERT_NE(kc, nullptr);
	EXPECT_EQ(kc->name(), "points");
	// Writing 7 into the clone must leave the source's x at 1. Shared point storage would make the
	// next line read 7.
	kc->points[0][0][0].x() = 7;
	EXPECT_EQ(keypoints.points[0][0][0].x(), 1);

	BoundingBoxSet boxes(BoundingBoxSet::Boxes{{{Box{Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 2, 2)}}}});
	auto boxCopy = factory.cloneData(&boxes);
	auto* bc = dynamic_cast<BoundingBoxSet*>(boxCopy.get());
	ASSERT_NE(bc, nullptr);
	bc->boxes[0][0][0].extent.x() = 9;
	EXPECT_EQ(boxes.boxes[0][0][0].extent.x(), 2);

	const float values[] = {1.0f, 2.0f};
	TensorSet tensors(std::make_shared<Tensor>(std::vector<size_t>{2}, values));
	auto tensorCopy = factory.cloneData(&tensors);
	auto* tc = dynamic_cast<TensorSet*>(tensorCopy.get());
	ASSERT_NE(tc, nullptr);
	ASSERT_EQ(tc->tensors.size(), 1u);
	EXPECT_EQ(tc->tensors[0], tensors.tensors[0]); // the same tensor object
	// XOR with 0xff flips all eight bits, so the byte changes whatever it held before. If the
	// clone had its own buffer, the next comparison would fail.
	tc->tensors[0]->bytePtr()[0] ^= 0xff;
	EXPECT_EQ(tc->tensors[0]->bytePtr()[0], tensors.tensors[0]->bytePtr()[0]);
	// Only the tensors are shared, not the list that holds them: emptying the clone's list must
	// leave the source with its one entry.
	tc->tensors.clear();
	EXPECT_EQ(tensors.tensors.size(), 1u);

	// The item holds one image element and one keypoint element, so the clone is checked for two
	// different kinds of content.
	DataItem item;
	item.set("image", ML::TestSupport::makeSet(1, 4, 4));
	item.set("points", keypoints);
	auto itemCopy = factory.cloneData(&item);
	auto* ic = dynamic_cast<DataItem*>(itemCopy.get());
	ASSERT_NE(ic, nullptr);
	ASSERT_EQ(ic->elements().size(), 2u);
	// The loop looks up every source field in the clone. Together with the size check above, this
	// proves that both hold the same fields and the clone has no extra one.
	for (const auto& [field, element] : item.elements())
	{
		ASSERT_TRUE(ic->contains(field));
		// These compare addresses, not values: the element and the content it holds must both be
		// new objects, or editing the clone would reach into the source.
		EXPECT_NE(ic->get(field), element.get());
		EXPECT_NE(ic->get(field)->content(), element->content());
	}
}

// Covers the inputs that must yield no controller: a null pointer, an unrelated algorithm class,
// and a plug-in algorithm that has no row.
TEST(MLAlgorithmControllerFactory, AnswersOnlyForItsAlgorithms)
{
	const MLAlgorithmControllerFactory factory;
	EXPECT_EQ(factory.name(), "ML");
	EXPECT_FALSE(factory.isPreferred());
	EXPECT_EQ(factory.create(nullptr), nullptr);
	NoAlgorithm other;
	EXPECT_EQ(factory.create(&other), nullptr);
	// Grouping has no panel of its own.
	GroupToDataItemAlgorithm group{DataList{}};
	EXPECT_EQ(factory.create(&group), nullptr);
}

// Sends both file algorithms through the two factories in turn, each with an empty data list and
// with a matching set. All four must be created, but only the keypoint one gets a controller.
TEST(MLAlgorithmControllerFactory, TheKeypointFileAlgorithmGetsTheHostIoController)
{
	const MLAlgorithmControllerFactory controllers;
	const MLAlgorithmFactory algorithms;
	KeypointSet keypoints;
	BoundingBoxSet boxes;
	// The first entry spells out the pair type because the bare brace lists after it give the
	// compiler nothing to deduce a type from.
	for (const auto& [id, data] : {std::pair<std::string, DataList>{"ML.KeypointSetIo", {}},
	                               {"ML.KeypointSetIo", DataList{&keypoints}},
	                               {"ML.BoundingBoxSetIo", {}},
	                               {"ML.BoundingBoxSetIo", DataList{&boxes}}})
	{
		std::unique_ptr<Algorithm> algorithm = algorithms.create(id, data);
		ASSERT_NE(algorithm, nullptr) << id;
		// Created through the registration template: the factory's identifier and the menu path's last level.
		EXPECT_EQ(algorithm->factoryInfo().id, id);
		EXPECT_EQ(algorithm->factoryInfo().name, id == "ML.KeypointSetIo" ? "KeypointSet File" : "BoundingBoxSet File");
		EXPECT_EQ(algorithm->factoryInfo().data, data);

		// Only the keypoint saver has a row in the controller table.
		std::unique_ptr<AlgorithmController> controller(controllers.create(algorithm.get()));
		// Casting a null controller gives null, so this line is harmless for the bounding-box
		// entries, which are sorted out just below.
		auto* io = dynamic_cast<IoController*>(controller.get());
		if (id != "ML.KeypointSetIo")
		{
			EXPECT_EQ(controller, nullptr);
			continue;
		}
		ASSERT_NE(io, nullptr) << id;
		// Comparing addresses shows that the controller works on the very algorithm passed in and
		// not on another instance.
		EXPECT_EQ(&io->algorithm(), algorithm.get());
		EXPECT_FALSE(io->isScrollable());
		EXPECT_FALSE(io->closesAfterCompute());
	}
	// A saver of the wrong data type is not offered.
	EXPECT_EQ(algorithms.create("ML.KeypointSetIo", DataList{&boxes}), nullptr);
}

TEST(MLAlgorithmControllerFactory, BiasFieldCorrectionGetsTheGenericScrollingController)
{
	const MLAlgorithmControllerFactory controllers;
	const MLAlgorithmFactory algorithms;
	SharedImageSet set;
	// The factory looks at the data when asked to create, so the volume and its modality have to
	// be in the set before the call.
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 8, 8, 1)));
	set.setModality(Data::MRI);
	std::unique_ptr<Algorithm> algorithm = algorithms.create("ML.MRIBiasFieldCorrection", DataList{&set});
	ASSERT_NE(algorithm, nullptr);
	EXPECT_EQ(algorithm->factoryInfo().name, "Bias Field Correction");
	std::unique_ptr<AlgorithmController> controller(controllers.create(algorithm.get()));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
	ASSERT_NE(generic, nullptr);
	EXPECT_TRUE(generic->isScrollable());
	EXPECT_FALSE(generic->closesAfterCompute());
	// A colour image is not offered to it.
	SharedImageSet colour;
	// This set differs from the accepted one in pixel type, depth, channel count and in having no
	// modality set. The test fixes only that this combination is refused.
	colour.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 8, 8, 1, 3)));
	EXPECT_EQ(algorithms.create("ML.MRIBiasFieldCorrection", DataList{&colour}), nullptr);
}

// The image set stays empty on purpose of the checks below: picking a controller here needs only
// the algorithm's class, not loaded data.
TEST(MLAlgorithmControllerFactory, GenericRowsGiveTheHostControllerWithTheirSettings)
{
	const MLAlgorithmControllerFactory factory;
	SharedImageSet images;
	AddPositionAsChannelAlgorithm positions(&images);
	HyperSpaceAlgorithm hyperSpace(&images);
	LocalizeSegmentAlgorithm localizeSegment(&images);
	GenerateBoxSegmentationTrainingDataAlgorithm boxData(images);
	const struct
	{
		const char* what;
		Algorithm* algorithm;
		// The flags are given in this order, so {false, true} for the position channels means a
		// panel that does not scroll and closes once the computation is done.
		bool scrollable, closeAfterCompute;
	} rows[] = {
	    {"position channels", &positions, false, true},
	    {"hyper-space", &hyperSpace, false, false},
	    {"localise and segment", &localizeSegment, false, false},
	    {"box-segmentation data", &boxData, false, false},
	};
	for (const auto& row : rows)
	{
		std::unique_ptr<AlgorithmController> controller(factory.create(row.algorithm));
		auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
		ASSERT_NE(generic, nullptr) << row.what;
		EXPECT_EQ(&generic->algorithm(), row.algorithm) << row.what;
		EXPECT_EQ(generic->title(), "") << row.what;
		EXPECT_EQ(generic->isScrollable(), row.scrollable) << row.what;
		EXPECT_EQ(generic->closesAfterCompute(), row.closeAfterCompute) << row.what;
	}
}

TEST(MLAlgorithmControllerFactory, DenseFeaturesAndModalitySynthesisGetTheGenericController)
{
	const MLAlgorithmControllerFactory controllers;
	const MLAlgorithmFactory algorithms;
	SharedImageSet volume;
	volume.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 8, 8, 1)));
	// Dense features is in the menu and scrolls; modality synthesis is created directly and does not.
	std::unique_ptr<Algorithm> dense = algorithms.create("ML.DenseFeatures", DataList{&volume});
	ASSERT_NE(dense, nullptr);
	EXPECT_EQ(dense->factoryInfo().name, "Extract Dense Features");
	ModalitySynthesisAlgorithm synthesis(&volume);
	// The pairs hold plain pointers and own nothing. The dense algorithm still belongs to its
	// unique_ptr and the synthesis one lives on the stack.
	for (const auto& [algorithm, scrollable] : std::vector<std::pair<Algorithm*, bool>>{{dense.get(), true}, {&synthesis, false}})
	{
		std::unique_ptr<AlgorithmController> controller(controllers.create(algorithm));
		auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
		ASSERT_NE(generic, nullptr);
		EXPECT_EQ(generic->title(), "");
		EXPECT_EQ(generic->isScrollable(), scrollable);
		EXPECT_FALSE(generic->closesAfterCompute());
	}
	// Searching for a substring finds the name behind any prefix, such as "ML.", so no registered
	// identifier may contain it in any form.
	for (const auto& d : algorithms.descriptors())
		EXPECT_EQ(d.id.find("ModalitySynthesis"), std::string::npos);
}

// Builds one algorithm for each expected row and checks the controller class it leads to, plus the
// two panel flags where the host's generic controller is expected.
TEST(MLAlgorithmControllerFactory, EveryRowOfTheTableAnswersWithItsController)
{
	const MLAlgorithmControllerFactory factory;
	SharedImageSet images;
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 8, 1, 1)));
	Mesh mesh;
	KeypointSet keypoints;

	// Names the controller class a row must produce. Only Generic rows have their flags read; Io
	// rows are checked against fixed false values.
	enum class Kind
	{
		RunModel,
		Generic,
		Sequence,
		LocalNetwork,
		Landmarks,
		Io
	};
	// Owns its algorithm, which makes a row movable but not copyable. The flags default to false,
	// so rows with a special controller can leave them out.
	struct Row
	{
		std::unique_ptr<Algorithm> algorithm;
		Kind kind;
		bool scrollable = false, closeAfterCompute = false;
	};
	std::vector<Row> rows;
	rows.push_back({std::make_unique<MachineLearningModelAlgorithm>(DataList{&images}), Kind::RunModel});
	rows.push_back({std::make_unique<KeypointExtractionAlgorithm>(&images), Kind::Generic, true, false});
	rows.push_back({std::make_unique<LocalizeSegmentAlgorithm>(&images), Kind::Generic, false, false});
	rows.push_back({std::make_unique<OperationsSequenceAlgorithm>(DataList{&images}), Kind::Sequence});
	rows.push_back({std::make_unique<MetricAlgorithm>(DataList{}), Kind::Generic, true, false});
	rows.push_back({std::make_unique<ModalitySynthesisAlgorithm>(&images), Kind::Generic, false, false});
	rows.push_back({std::make_unique<DenseFeaturesAlgorithm>(images), Kind::Generic, true, false});
	// Built with a null argument, yet a controller is still expected, just as for the metric
	// algorithm with its empty data list.
	rows.push_back({std::make_unique<CreatePixelwiseLearningStreamAlgorithm>(nullptr), Kind::Generic, false, true});
	rows.push_back({std::make_unique<LocalConvolutionalNetworkAlgorithm>(&images), Kind::LocalNetwork});
	rows.push_back({std::make_unique<GenerateBoxSegmentationTrainingDataAlgorithm>(images), Kind::Generic, false, false});
	rows.push_back({std::make_unique<LandmarkPredictionAlgorithm>(&images), Kind::Landmarks});
	rows.push_back({std::make_unique<AddPositionAsChannelAlgorithm>(&images), Kind::Generic, false, true});
	rows.push_back({std::make_unique<MRIBiasFieldCorrectionAlgorithm>(&images), Kind::Generic, true, false});
	rows.push_back({std::make_unique<HyperSpaceAlgorithm>(&images), Kind::Generic, false, false});
	rows.push_back({std::make_unique<KeypointSetIoAlgorithm>(&keypoints), Kind::Io});
	rows.push_back({std::make_unique<MeshSegmentationAlgorithm>(&mesh), Kind::Generic, true, false});
	// Guards this test's own list: adding or dropping a row must be matched here. The number does
	// not come from the factory.
	ASSERT_EQ(rows.size(), 16u);

	for (size_t i = 0; i < rows.size(); ++i)
	{
		const Row& row = rows[i];
		// Adds the row number to every failure message in this pass. It counts from one, so i = 0
		// is reported as "row 1".
		SCOPED_TRACE("row " + std::to_string(i + 1));
		std::unique_ptr<AlgorithmController> controller(factory.create(row.algorithm.get()));
		ASSERT_NE(controller, nullptr);
		switch (row.kind)
		{
		case Kind::RunModel:
			EXPECT_NE(dynamic_cast<MachineLearningModelController*>(controller.get()), nullptr);
			break;
		case Kind::Sequence:
			EXPECT_NE(dynamic_cast<OperationsSequenceController*>(controller.get()), nullptr);
			break;
		case Kind::LocalNetwork:
			EXPECT_NE(dynamic_cast<LocalConvolutionalNetworkController*>(controller.get()), nullptr);
			break;
		case Kind::Landmarks:
			EXPECT_NE(dynamic_cast<LandmarkPredictionController*>(controller.get()), nullptr);
			break;
		case Kind::Io:
		{
			auto* io = dynamic_cast<IoController*>(controller.get());
			ASSERT_NE(io, nullptr);
			EXPECT_FALSE(io->isScrollable());
			EXPECT_FALSE(io->closesAfterCompute());
			break;
		}
		case Kind::Generic:
		{
			// Exactly the host's generic controller, not a panel of the plug-in derived from it.
			auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
			ASSERT_NE(generic, nullptr);
			// The dynamic_cast above would also accept a subclass. Applying typeid to the
			// dereferenced pointer yields the runtime class, so only an exact match passes.
			EXPECT_EQ(typeid(*generic), typeid(DefaultAlgorithmController));
			EXPECT_EQ(&generic->algorithm(), row.algorithm.get());
			EXPECT_EQ(generic->title(), "");
			EXPECT_EQ(generic->isScrollable(), row.scrollable);
			EXPECT_EQ(generic->closesAfterCompute(), row.closeAfterCompute);
			break;
		}
		}
	}

	// A class derived from a row's class takes that row.
	struct DerivedMetric : MetricAlgorithm
	{
		// The factory cannot know this local type, so it can match only through its
		// MetricAlgorithm base. The scrolling flag checked below is the one expected of the metric
		// row.
		DerivedMetric()
		    : MetricAlgorithm(DataList{})
		{
		}
	} derived;
	std::unique_ptr<AlgorithmController> controller(factory.create(&derived));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(controller.get());
	ASSERT_NE(generic, nullptr);
	EXPECT_TRUE(generic->isScrollable());
}
