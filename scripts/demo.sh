#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the command-line host on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only what the demo runs: the host, the plug-in beside it and the test engine plug-in.
bash scripts/build.sh qvhost QuorvaneML qv_test_engine

qvhost=./build/bin/qvhost
out=build/demo
mkdir -p "$out"

echo "== the plug-ins qvhost found beside itself"
"$qvhost" info
echo
echo "== what they registered"
"$qvhost" catalogue
echo
echo "== converting the example volume and keypoints"
"$qvhost" convert examples/phantom.mha "$out/phantom.qvx"
"$qvhost" convert "$out/phantom.qvx" "$out/phantom.mhd"
"$qvhost" convert examples/landmarks.json "$out/landmarks.qvx"
"$qvhost" convert "$out/landmarks.qvx" "$out/landmarks.json"
echo "results in $out/"
echo
echo "== splitting the example volume into overlapping patches with an operation sequence"
"$qvhost" run-sequence examples/split_sequence.yaml --field image=examples/phantom.mha \
  --out image="$out/patches.mhd" --out-item "$out/patches.qvx" --seed 1
echo
echo "== pulling the items of a data pipeline (read, pad, filter) into native data files"
rm -rf "$out/items"
"$qvhost" run-pipeline examples/pipeline.yaml --out "$out/items" --seed 1
echo
echo "== running the example model patch by patch through the test engine plug-in (it predicts 2 x + 1)"
"$qvhost" --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.MachineLearningModel \
  --param configPath=examples/models/affine_v8.yaml --in examples/phantom.mha --out "$out/prediction.mha"
echo
echo "== running the version-2 example model, which names its labels (Liver, Kidney)"
"$qvhost" --plugin build/test_engine_plugin/libqv_test_engine.so run-algorithm ML.MachineLearningModel \
  --param configPath=examples/models/affine_v2.yaml --in examples/phantom.mha --out "$out/prediction_v2.mha"
