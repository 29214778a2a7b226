#pragma once

/// The image-math expression library: leaves over images and constants, operator nodes, assignment
/// into images and image sets, and per-channel reductions. Include this header only.

#include "host/imagemath/Array.h"
#include "host/imagemath/Coordinates.h"
#include "host/imagemath/ExprBase.h"
#include "host/imagemath/GpuEvaluator.h"
#include "host/imagemath/ListNodes.h"
#include "host/imagemath/Nodes.h"
#include "host/imagemath/Noise.h"
#include "host/imagemath/Scalar.h"

#include "host/imagemath/Assignment.h"
#include "host/imagemath/MaskedAssignment.h"
#include "host/imagemath/Runtime.h"
