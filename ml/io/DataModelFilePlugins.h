#pragma once

namespace Quorvane::ML
{
	// Registration of the data model's block plug-ins with the host's native data file. Each function adds a
	// plug-in only when none of its class is registered yet, so repeated calls are harmless.

	/// The keypoint-set, bounding-box-set and data-item blocks, in this order (built with the algorithm factory).
	void registerAnnotationAndItemFilePlugins();
	/// The tensor-set block (added at the end of the plug-in's initialisation).
	void registerTensorSetFilePlugin();
	/// All four blocks.
	void registerDataModelFilePlugins();
	/// Removes the four blocks again (for unloading the plug-in).
	void unregisterDataModelFilePlugins();
} // namespace Quorvane::ML
