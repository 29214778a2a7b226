// Names derived from a file's path: the parts, fields and frames written beside it.
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/MetaImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(IoAlgorithm, DerivedNamesKeepTheWholeExtension)
{
	const struct
	{
		std::string path;
		std::string suffix;
		std::optional<std::string> extension;
		std::string derived;
	} cases[] = {
	    {"out/x.nii.gz", "_image", std::nullopt, "out/x_image.nii.gz"},
	    {"out/X.NII.GZ", "_image", std::nullopt, "out/X_image.NII.GZ"},
	    {"x.nii.gz", "_points", "json", "x_points.json"},
	    {"dir.v2/x.tar.gz", "_1", std::nullopt, "dir.v2/x.tar_1.gz"},
	    {"out/x.mha", "_0", std::nullopt, "out/x_0.mha"},
	    {"out/x", "_0", std::nullopt, "out/x_0"},
	    {"out/x.mhd", "", "raw", "out/x.raw"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(IoAlgorithmRegistry::instance().derivedPath(c.path, c.suffix, c.extension), c.derived) << c.path;
	// The frames of a MetaImage set, one file each.
	EXPECT_EQ(MetaImage::framePath("out/series.mha", 2, 3), "out/series_2.mha");
	EXPECT_EQ(MetaImage::framePath("out/series.mha", 0, 1), "out/series.mha");
}
