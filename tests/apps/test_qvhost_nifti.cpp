// NIfTI files through qvhost, placed and timed as their header says: every length in the unit xyzt_units names,
// images of one or two axes where their header places them in space, time steps as written, and a qform and an
// sform that disagree named.
#include "ImageFileBytes.h"
#include "QvHostFixture.h"

#include <Eigen/Geometry>

namespace
{
	/// A NIfTI file placed by a qform and an sform of one turn about `axis` by `degrees`, with the spacings and
	/// offset given (the sform's offset moved by `sformShift`), RAS as the file keeps them.
	std::string turnedNifti(std::string file, const Eigen::Vector3d& axis, double degrees, const Eigen::Vector3d& spacing,
	                        const Eigen::Vector3d& offset, int16_t qformCode, int16_t sformCode,
	                        const Eigen::Vector3d& sformShift = Eigen::Vector3d::Zero())
	{
		const Eigen::AngleAxisd turn(degrees * 3.14159265358979323846 / 180.0, axis.normalized());
		Eigen::Quaterniond q(turn);
		if (q.w() < 0.0)
			q.coeffs() = -q.coeffs(); // NIfTI keeps the quaternion whose a is not negative
		put<int16_t>(file, 252, qformCode);
		put<int16_t>(file, 254, sformCode);
		const Eigen::Matrix3d m = turn.toRotationMatrix() * spacing.asDiagonal();
		for (int i = 0; i < 3; ++i)
		{
			put<float>(file, 80 + 4 * size_t(i), float(spacing[i]));
			put<float>(file, 256 + 4 * size_t(i), float(q.coeffs()[i])); // b, c, d
			put<float>(file, 268 + 4 * size_t(i), float(offset[i]));
			for (int c = 0; c < 3; ++c)
				put<float>(file, 280 + 16 * size_t(i) + 4 * size_t(c), float(m(i, c)));
			put<float>(file, 280 + 16 * size_t(i) + 12, float(offset[i] + sformShift[i]));
		}
		return file;
	}

	/// What a NRRD file written from an image so placed holds: each axis' LPS vector (`frames` > 1 adds the time axis
	/// of `timeStep`, and a fourth coordinate to each), then the origin, in `millimetres` per unit of the file.
	std::pair<std::vector<double>, std::vector<double>> nrrdPlacementOf(const Eigen::Vector3d& axis, double degrees,
	                                                                    const Eigen::Vector3d& spacing, const Eigen::Vector3d& offset,
	                                                                    double millimetres, int frames = 1, double timeStep = 0.0)
	{
		const Eigen::Matrix3d r = Eigen::AngleAxisd(degrees * 3.14159265358979323846 / 180.0, axis.normalized()).toRotationMatrix();
		const Eigen::Vector3d toLps(-1, -1, 1);
		std::vector<double> directions, origin;
		for (int i = 0; i < 3; ++i)
		{
			const Eigen::Vector3d v = r.col(i).cwiseProduct(toLps) * double(float(spacing[i])) * millimetres;
			directions.insert(directions.end(), {v[0], v[1], v[2]});
			if (frames > 1)
				directions.push_back(0.0);
			origin.push_back(double(float(offset[i])) * toLps[i] * millimetres);
		}
		if (frames > 1)
		{
			directions.insert(directions.end(), {0.0, 0.0, 0.0, timeStep});
			origin.push_back(0.0);
		}
		return {directions, origin};
	}

	template <typename T> T fieldOf(const std::string& file, size_t offset)
	{
		T value{};
		if (file.size() >= offset + sizeof(T))
			std::memcpy(&value, file.data() + offset, sizeof(T));
		return value;
	}
} // namespace

// xyzt_units names the unit of every length of the header: spacings, axes and origin are all taken in millimetres
// (ITK converts the spacings alone), and a file written from the image says millimetres.
TEST_F(QvHost, TakesEveryLengthOfANiftiFileInItsUnit)
{
	constexpr char Meter = 1, Mm = 2, Micron = 3, Msec = 16;
	const Eigen::Vector3d z(0, 0, 1), spacing(0.7, 1.3, 2.5), offset(10, 20, 30);
	const struct
	{
		std::string name;
		char units;
		double millimetres;
		int frames = 1;
	} cases[] = {
	    {"metres.nii", Meter, 1e3},
	    {"millimetres.nii", Mm, 1},
	    {"microns.nii.gz", Micron, 1e-3},
	    {"no-unit.nii", 0, 1},
	    // The time unit is its own: 2500 ms between frames.
	    {"metres-ms.nii", Meter | Msec, 1e3, 3},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<int16_t> dims = {4, 3, 2};
		if (c.frames > 1)
			dims.push_back(int16_t(c.frames));
		std::string file = turnedNifti(niftiFile(dims, 2, 8, noise(24 * size_t(c.frames))), z, 60, spacing, offset, 1, 1);
		file[123] = c.units;
		put<float>(file, 76 + 4 * 4, 2500.0f); // pixdim[4]
		std::ofstream(path(c.name), std::ios::binary) << (c.name.find(".gz") != std::string::npos ? gzipped(file) : file);
		const Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string nrrd = readFile(path("out.nrrd"));
		const auto [directions, origin] = nrrdPlacementOf(z, 60, spacing, offset, c.millimetres, c.frames, 2.5);
		expectNumbers(headerNumbers(nrrd, "space directions:"), directions, "space directions", 1e-6);
		expectNumbers(headerNumbers(nrrd, "space origin:"), origin, "space origin", 1e-6);

		// Written back, the file holds the same placement in millimetres.
		ASSERT_EQ(run({"convert", path(c.name), path("back.nii")}).status, 0);
		const std::string back = readFile(path("back.nii"));
		EXPECT_EQ(back[123] & 0x07, Mm);
		for (size_t i = 0; i < 3; ++i)
		{
			EXPECT_NEAR(fieldOf<float>(back, 80 + 4 * i), spacing[i] * c.millimetres, 1e-6 * spacing[i] * c.millimetres) << i;
			EXPECT_NEAR(fieldOf<float>(back, 268 + 4 * i), offset[i] * c.millimetres, 1e-6 * offset[i] * c.millimetres) << i;
		}
	}
}

// A NIfTI image of one or two axes lies where its header places it, tilted and off the plane z = 0, as the same
// image written with three axes (one slice) does; ITK's reader would lay it flat at z = 0.
TEST_F(QvHost, PlacesNiftiImagesOfOneOrTwoAxesAsTheirHeaderDoes)
{
	const Eigen::Vector3d x(1, 0, 0), spacing(0.5, 0.75, 2), offset(5, -7, 33);
	const struct
	{
		std::string name;
		std::vector<int16_t> dims;
		int16_t qformCode, sformCode;
	} cases[] = {
	    {"flat.nii", {4, 3}, 1, 1},       {"flat.nii.gz", {4, 3}, 1, 0}, {"flat-twin.nii", {4, 3, 1}, 1, 1},
	    {"flat-sform.nii", {4, 3}, 0, 2}, {"line.nii", {5}, 1, 1},       {"line-twin.nii", {5, 1, 1}, 1, 1},
	};
	const auto [directions, origin] = nrrdPlacementOf(x, 22.5, spacing, offset, 1);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		size_t values = 1;
		for (int16_t d : c.dims)
			values *= size_t(d);
		const std::string file =
		    turnedNifti(niftiFile(c.dims, 4, 16, noise(2 * values)), x, 22.5, spacing, offset, c.qformCode, c.sformCode);
		std::ofstream(path(c.name), std::ios::binary) << (c.name.find(".gz") != std::string::npos ? gzipped(file) : file);
		// Read, and read again from a NIfTI file written from it.
		for (const auto& [from, to] :
		     std::vector<std::pair<std::string, std::string>>{{c.name, "out.nrrd"}, {c.name, "back.nii"}, {"back.nii", "out.nrrd"}})
		{
			const Result r = run({"convert", path(from), path(to)});
			ASSERT_EQ(r.status, 0) << from << " to " << to << ": " << r.err;
			EXPECT_EQ(r.err, "") << from << " to " << to;
			if (to != "out.nrrd")
				continue;
			const std::string nrrd = readFile(path(to));
			expectNumbers(headerNumbers(nrrd, "space directions:"), directions, from + " space directions", 1e-6);
			expectNumbers(headerNumbers(nrrd, "space origin:"), origin, from + " space origin", 1e-6);
		}
	}

	// Placed by neither form, a flat image lies along the host's axes at 0, as its twin does.
	for (const auto& [name, dims] :
	     std::vector<std::pair<std::string, std::vector<int16_t>>>{{"unplaced.nii", {4, 3}}, {"unplaced-twin.nii", {4, 3, 1}}})
	{
		std::string file = niftiFile(dims, 4, 16, noise(24));
		put<float>(file, 80, 0.5f);
		put<float>(file, 84, 0.75f);
		std::ofstream(path(name), std::ios::binary) << file;
		ASSERT_EQ(run({"convert", path(name), path("out.nrrd")}).status, 0) << name;
		const std::string nrrd = readFile(path("out.nrrd"));
		expectNumbers(headerNumbers(nrrd, "space directions:"), {0.5, 0, 0, 0, 0.75, 0, 0, 0, 1}, name + " space directions");
		expectNumbers(headerNumbers(nrrd, "space origin:"), {0, 0, 0}, name + " space origin");
	}
}

// A series' time step is what pixdim[4] says: 0 gives frames without times (ITK would read it as a second), and
// what no set of frames holds (a negative step, or none beside a time of the first frame) is refused naming it.
TEST_F(QvHost, ReadsNiftiTimeStepsAsTheHeaderWritesThem)
{
	constexpr char Sec = 8;
	std::string zero = niftiFile({2, 2, 1, 3}, 2, 8, noise(12));
	zero[123] = Sec;
	put<float>(zero, 76 + 4 * 4, 0.0f);
	std::ofstream(path("zero-step.nii"), std::ios::binary) << zero;
	// Without times, a written file names no unit of time; with the times ITK would give, it names seconds.
	ASSERT_EQ(run({"convert", path("zero-step.nii"), path("back.nii")}).status, 0);
	EXPECT_EQ(readFile(path("back.nii"))[123] & 0x38, 0);

	std::string negative = zero;
	put<float>(negative, 76 + 4 * 4, -2.0f);
	put<float>(negative, 136, 3.0f); // toffset
	std::ofstream(path("negative-step.nii"), std::ios::binary) << negative;
	fs::remove(path("zero-step.nii"));
	fs::remove(path("back.nii"));
	expectRefusalOnEveryRoad("negative-step.nii",
	                         "the header field pixdim[4] holds -2, a negative time step: frames going back in time are not supported");
}

// ITK places a NIfTI image by its qform, unless its sform is a scanner's, where nibabel, FSL and MONAI take any sform:
// where the two disagree, the image keeps ITK's placement (a 2-D image too, which is placed here rather than by ITK)
// and a warning names both codes, what was used, and what a file written from it keeps; forms that agree to float
// rounding are no disagreement.
TEST_F(QvHost, WarnsWhenTheQformAndTheSformOfANiftiFileDisagree)
{
	const Eigen::Vector3d z(0, 0, 1), ones(1, 1, 1), atZero(0, 0, 0), far(10, 20, 30), offset(-90.25, 126.5, -72);
	// The file with the sform of another.
	auto withSformOf = [](std::string file, const std::string& other)
	{
		file.replace(254, 2, other, 254, 2);
		file.replace(280, 48, other, 280, 48);
		return file;
	};
	const std::string volume = niftiFile({4, 3, 2}, 2, 8, noise(24)), slice = niftiFile({100, 100, 1}, 2, 8, noise(10000));
	const std::string differently = "place the image differently, voxels up to ";
	const std::string told = " mm apart: the image is placed by the qform, as ITK places it (nibabel, FSL and MONAI take the sform), "
	                         "and a NIfTI file written from it keeps the qform's placement alone";
	const std::string toldSform = " mm apart: the image is placed by the sform, as ITK places it where the sform is a scanner's, and "
	                              "as nibabel, FSL and MONAI place it, and a NIfTI file written from it keeps the sform's placement alone";
	const std::string flat = niftiFile({4, 3}, 2, 8, noise(12));
	const struct
	{
		std::string name, contents, warning;
		std::vector<double> origin;
	} cases[] = {
	    // A scanner's qform beside a template's sform, 10, 20 and 30 mm away.
	    {"template.nii",
	     withSformOf(turnedNifti(volume, z, 0, ones, atZero, 1, 0), turnedNifti(volume, z, 0, ones, far, 0, 4)),
	     "its qform (qform_code 1, scanner) and its sform (sform_code 4, MNI 152) " + differently + "37.42" + told,
	     {0, 0, 0}},
	    // Turned by a degree: the far corner of 100 × 100 voxels moves by 2.44 mm.
	    {"turned.nii",
	     withSformOf(turnedNifti(slice, z, 0, ones, atZero, 2, 0), turnedNifti(slice, z, 1, ones, atZero, 0, 3)),
	     "its qform (qform_code 2, aligned) and its sform (sform_code 3, Talairach) " + differently + "2.444" + told,
	     {0, 0, 0}},
	    {"same.nii",
	     turnedNifti(niftiFile({64, 64, 30}, 2, 8, noise(64 * 64 * 30)), {1, 2, 3}, 37, {0.9, 0.8, 3}, offset, 1, 1),
	     "",
	     {90.25, -126.5, -72}},
	    {"sform-only.nii", turnedNifti(volume, z, 0, ones, far, 0, 4), "", {-10, -20, 30}},
	    // A scanner's sform places the image before the qform, in three axes and in two.
	    {"scanner-sform.nii",
	     withSformOf(turnedNifti(volume, z, 0, ones, atZero, 2, 0), turnedNifti(volume, z, 0, ones, far, 0, 1)),
	     "its qform (qform_code 2, aligned) and its sform (sform_code 1, scanner) " + differently + "37.42" + toldSform,
	     {-10, -20, 30}},
	    {"scanner-sform-2d.nii",
	     withSformOf(turnedNifti(flat, z, 0, ones, atZero, 1, 0), turnedNifti(flat, z, 0, ones, far, 0, 1)),
	     "its qform (qform_code 1, scanner) and its sform (sform_code 1, scanner) " + differently + "37.42" + toldSform,
	     {-10, -20, 30}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		const Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: NIfTI '" + path(c.name) + "': " + c.warning + "\n");
		expectNumbers(headerNumbers(readFile(path("out.nrrd")), "space origin:"), c.origin, "space origin", 1e-6);
		// What is written places the image as it was read, by one form alone.
		ASSERT_EQ(run({"convert", path(c.name), path("back.nii")}).status, 0);
		const std::string back = readFile(path("back.nii"));
		for (size_t i = 0; i < 3; ++i)
		{
			EXPECT_NEAR(fieldOf<float>(back, 268 + 4 * i), -c.origin[i] * (i < 2 ? 1 : -1), 1e-4) << "qoffset " << i;
			if (fieldOf<int16_t>(back, 254) > 0)
			{
				EXPECT_NEAR(fieldOf<float>(back, 280 + 16 * i + 12), -c.origin[i] * (i < 2 ? 1 : -1), 1e-4) << "srow " << i;
			}
		}
	}
}
