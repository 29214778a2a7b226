# One command for every algorithm that `qvhost catalogue algorithms` lists, on the small files of examples/.
# Run it from the repository root after a build: `bash examples/algorithms.sh`; the outputs go to build/examples/.
# The model-based algorithms run on the test engine plug-in (build/test_engine_plugin/libqv_test_engine.so), a
# deterministic engine built with the tests, and the example models of examples/models/.
#
# The test QvHost.RunsEveryAlgorithmExample runs every line that starts with build/bin/qvhost, in order, checks that
# it succeeds and writes every build/examples/ file it names, and checks the values the comments below promise.
mkdir -p build/examples

# ML.MachineLearningModel: runs a model on an image; the example model makes every voxel 2 v + 1, patch by patch.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.MachineLearningModel --param configPath=examples/models/affine_v8.yaml --in examples/phantom.mha --out build/examples/prediction.mha

# ML.LandmarkPrediction: a model turns the image into blobs (here 2 v + 1 of the blob image itself), the strongest
# of which become the landmarks, written as a keypoint file.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.LandmarkPrediction --param predictionConfigFile=examples/models/affine_frames.yaml --in examples/blobs.mha --out build/examples/landmarks.json

# ML.MRIBiasFieldCorrection: estimates the bias field on a grid of fieldDimensions voxels (every one of the three
# must be at least 8, the least the correction networks take) and divides the image by it. The example model
# predicts a field of 2 everywhere, so the image is halved; "modelPreset=0" takes the model of configPath.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.MRIBiasFieldCorrection --param modelPreset=0 --param configPath=examples/models/bias_field.yaml --param fieldDimensions=12,12,8 --param preserveMeanIntensity=false --in examples/phantom.mha --out build/examples/bias_corrected.mha

# ML.OperationsSequence: runs the operations of a sequence file (here padding by two voxels in x and y).
build/bin/qvhost run-algorithm ML.OperationsSequence --param configPath=examples/pad_sequence.yaml --in examples/phantom.mha --out build/examples/padded.mha

# The same with a convolutional CRF, which is the host segmentation factory's "Seg.ConvolutionalCRF": the label map
# labels/noisy_prediction.mha is labels/prediction.mha (a 6 x 6 x 4 block) with three stray voxels outside the block
# and two holes inside it; the CRF removes all five, and crf_refined.mha equals labels/prediction.mha.
build/bin/qvhost run-algorithm ML.OperationsSequence --param configPath=examples/crf_sequence.yaml --label examples/labels/noisy_prediction.mha --out build/examples/crf_refined.mha

# ML.LocalConvolutionalNetwork: runs a model on an 8 x 8 x 6 mm region of interest (x, z, y: the crop's axes with the
# default vectors) around "Center", a point in world
# coordinates (without it, the world origin, a corner of the phantom). The phantom's voxel (i, j, k) lies at (i, j,
# 2.5 k) mm, so its centre is at (11.5, 11.5, 8.75), inside the bright core of value 200: every voxel of
# local_prediction.mha is 2 x 200 + 1 = 401.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.LocalConvolutionalNetwork --param "Center=11.5 11.5 8.75" --param "ROI=8 8 6" --param "Model Config File=examples/models/affine_v8.yaml" --in examples/phantom.mha --out build/examples/local_prediction.mha

# ML.DenseFeatures: a descriptor per voxel from a custom model ("model=1"), with the pre-processed input as a
# second output.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.DenseFeatures --param model=1 --param modelPath=examples/models/dense_features.yaml --in examples/phantom.mha --out build/examples/features.mha --out build/examples/features_input.mha

# ML.GroupToDataItem: puts an image and keypoints into one data item, then converts the item back into one file
# per field (item_<field>.mha, and .json for the keypoints).
build/bin/qvhost run-algorithm ML.GroupToDataItem --in examples/phantom.mha --in examples/landmarks.json --out build/examples/item.qvx
build/bin/qvhost convert build/examples/item.qvx build/examples/item.mha

# ML.Metric: the Dice score of two label maps (give them with --label: they are label maps).
build/bin/qvhost run-algorithm ML.Metric --label examples/labels/prediction.mha --label examples/labels/target.mha

# The surface distances of the same label maps need the host segmentation factory's "Seg.LabelToMesh".
build/bin/qvhost run-algorithm ML.Metric --param metricName=SurfaceDistancesMetric --label examples/labels/prediction.mha --label examples/labels/target.mha

# ML.LocalizeSegment: a low-resolution model finds the region, a high-resolution one segments it.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.LocalizeSegment --param lowResNetPath=examples/models/affine_v8.yaml --param highResNetPath=examples/models/affine_v8.yaml --in examples/phantom.mha --out build/examples/segmented.mha

# ML.CreatePixelwiseLearningStream: the frames of examples/stream/ (its files in name order) played as a live image
# stream through a pixelwise model; the predicted frames are written as one image set.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.CreatePixelwiseLearningStream --param "Model Configuration Path=examples/models/affine_frames.yaml" --stream examples/stream --out build/examples/stream_prediction.qvx

# ML.KeypointExtraction: the strongest blob of a float blob image as a keypoint.
build/bin/qvhost run-algorithm ML.KeypointExtraction --in examples/blobs.mha --out build/examples/keypoints.json

# ML.AddPositionAsChannel: the distance to the image centre as a second channel ("positionInfo=1").
build/bin/qvhost run-algorithm ML.AddPositionAsChannel --param positionInfo=1 --in examples/phantom.mha --out build/examples/with_position.mha

# ML.KeypointSetIo and ML.BoundingBoxSetIo: the file savers of keypoints and boxes; their file is "location".
build/bin/qvhost run-algorithm ML.KeypointSetIo --in examples/landmarks.json --param location=build/examples/landmarks_copy.json
build/bin/qvhost run-algorithm ML.BoundingBoxSetIo --in examples/boxes.json --param location=build/examples/boxes_copy.json

# ML.MeshSegmentation: labels the faces of a mesh by a graph network (the test engine's "graph_echo", which
# answers each vertex normal: a face takes the arg-max of its first vertex's); the labelled mesh is written as VTK.
build/bin/qvhost --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.MeshSegmentation --param modelPath=examples/models/graph_echo.yaml --in examples/mesh/square.obj --out build/examples/segmented_mesh.vtk
