// The reference texts of the kind "operations" (see ml/registration/Reference.h): what an operation is, the keys
// every operation reads itself (explained here once, not with each name), and the framework's own operation.
#include "ml/registration/Reference.h"

namespace Quorvane::ML::Registration
{
	// Returns the group that explains what an operation is, together with the keys common to
	// operations and the framework's own Inverse. The shared keys fill the third position, so the
	// family groups, such as operations/padding and operations/random, need not repeat them and
	// list only what they add. How fields are selected is explained here once: apply_to, when
	// given, replaces the choice made by processing_policy. The content is fixed text, rebuilt on
	// each call without outside state.
	ReferenceGroup operationTexts()
	{
		// The numbers in brackets after the device and policy names are part of the text, 0 to 3
		// and 0 to 2, so a renumbering of those values has to be carried over by hand.
		// record_identifier and Inverse's target_identifier are two ends of one mechanism: a Pad
		// recorded under "p" is undone by an Inverse whose target_identifier is "p". As Inverse
		// takes the newest record and removes it, two operations recorded under the same name are
		// undone last first. The seed sentence gives the same range as the loaders' seed, so the
		// two are best changed together.
		return {"operations",
		        "An operation changes the fields of a data item: an entry of an operation sequence or of a pipeline's "
		        "preprocess stage is its name with its keys. Which fields it acts on is decided by apply_to, or, "
		        "without it, by its processing_policy, whose default each operation's describe shows.",
		        {
		            {"device",
		             "Where the operation computes: ForceCPU (0), GPUIfGlImage (1: on the GPU when the images are "
		             "already there), GPUIfOpenGl (2, the default: on the GPU when one is available) or ForceGPU (3: on "
		             "the GPU, a software renderer's too). Under a software renderer the GPU-if values run on the CPU "
		             "(unless QUORVANE_GL_SOFTWARE=1). Images the GPU cannot take (32-bit integers, doubles, one "
		             "dimension) are computed on the CPU, with a warning, even under ForceGPU. Work without a GPU path "
		             "runs on the CPU: some such operations refuse ForceGPU, saying so, the others run on the CPU."},
		            {"processing_policy",
		             "Which fields the operation acts on when apply_to is not given: EverythingButLabels (0) every field "
		             "not marked as a target, Everything (1) every field, OnlyLabels (2) only the targets. Its default "
		             "differs between operations."},
		            {"apply_to",
		             "The names of the fields to act on, a list; given, it replaces what processing_policy selects, "
		             "targets included."},
		            {"record_identifier",
		             "A name under which an invertible operation (Pad, PadDims, PadDimsToNextMultiple) records what it did, "
		             "on each field it changes, so that Inverse with that target_identifier (or UndoPadding) can undo it "
		             "later; empty, the default, records nothing. Other operations, the random ones included, record "
		             "nothing under it."},
		            {"error_on_unexpected_behaviour",
		             "true turns the operation's warnings about unexpected input (an empty image set, a field it cannot "
		             "take) into errors that stop the run; false, the default, logs each warning once and goes on."},
		            {"seed",
		             "The seed of the operation's random generator, a whole number from 0 to 4294967295: the same seed "
		             "draws the same values. The --seed of run-sequence and run-pipeline sets it for every operation. "
		             "Without either, every run starts from the same fixed seed, so it draws the same values as the "
		             "last."},
		        },
		        {
		            {"Inverse",
		             "Undoes an earlier operation that recorded itself under a record_identifier: it finds the newest record "
		             "on the item's fields, runs the recorded inverse and removes the record from the fields it changed. "
		             "Without apply_to the inverse acts on every field its own policy selects, also fields that hold no "
		             "record (a prediction made from a padded image is cropped back with it, but so is a field the "
		             "padding left out); apply_to limits it. Fails when no field holds a record of that identifier.",
		             {{"target_identifier", "The record_identifier of the operation to undo (required)."}}},
		        }};
	}
} // namespace Quorvane::ML::Registration
