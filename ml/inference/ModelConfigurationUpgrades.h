#pragma once

#include "host/core/Properties.h"
#include "ml/support/Status.h"

namespace Quorvane::ML::Elevator
{
	// One step each from a model configuration tree of one format version to the next. A step changes the tree
	// in place and answers code 0, or code 1 with a message and the tree unchanged. No step touches "Version":
	// the caller knows the version reached. Messages go to "ML.ModelConfiguration".

	/// "Type" naming a prediction type becomes "PredictionType"; "Type" then names the model type.
	Status V2toV3(Properties& tree);
	/// A "MakeFloat" operation heads an existing "PreProcessing" list.
	Status V3toV4(Properties& tree);
	/// The Sampling flag "mirrorPadding"/"MirrorPadding" becomes "PaddingMode" (Mirror or Clamp).
	Status V4toV5(Properties& tree);
	/// The top-level engine keys move into an "Engine" block.
	Status V5toV6(Properties& tree);
	/// Older files keep padding their inputs to a multiple of the divisor.
	Status V6toV7(Properties& tree);
	/// Splitting, recombination and padding of the Sampling block become operations of the operation lists.
	Status V7toV8(Properties& tree);
} // namespace Quorvane::ML::Elevator
