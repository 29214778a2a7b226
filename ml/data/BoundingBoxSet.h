#pragma once

#include "ml/data/ExchangingSet.h"
#include "ml/support/Status.h"

#include <Eigen/Core>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// An axis-aligned box in world coordinates, spanning center − extent/2 to center + extent/2.
	struct Box
	{
		Eigen::Vector3d center = Eigen::Vector3d::Zero();
		Eigen::Vector3d extent = Eigen::Vector3d::Zero(); ///< full edge lengths
	};

	/// The axis-aligned box around the mapped centre, face centres, edge midpoints and corners of a box: where
	/// a box goes under a turn, a mirroring or a smooth deformation.
	Box mapBox(const Box& box, const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& map);

	/// Boxes over a sequence of frames: boxes[frame][channel][index], one channel per box class.
	class BoundingBoxSet : public ExchangingSet<BoundingBoxSet>
	{
	public:
		using Channel = std::vector<Box>;
		using Frame = std::vector<Channel>;
		using Boxes = std::vector<Frame>;

		explicit BoundingBoxSet(Boxes boxes = {});
		BoundingBoxSet(const BoundingBoxSet& other);
		BoundingBoxSet& operator=(const BoundingBoxSet& other);
		/// Leaves the source without frames and with an empty name.
		BoundingBoxSet(BoundingBoxSet&& other) noexcept;
		/// Exchanges boxes and host data state; the selection states stay where they are.
		BoundingBoxSet& operator=(BoundingBoxSet&& other) noexcept { return exchange(other); }

		Kind kind() const override { return UNKNOWN; }
		int matrixConvention() const override { return 1; }
		Geometry::AlignedBox bounds() const override;
		std::string describe() const override { return "BoundingBoxSet"; }
		/// Number of frames.
		int size() const override { return static_cast<int>(boxes.size()); }

		/// Same shape; centers and extents each equal within Eigen's isApprox at 1e-12.
		bool isApprox(const BoundingBoxSet& other) const;
		/// Same shape and all six doubles of every box exactly equal.
		bool isEqual(const BoundingBoxSet& other) const;
		/// Writes the set alone to a native data file. Code 1 when the folder is missing (nothing written), 2 when
		/// the host could not write the file.
		Status save(const std::string& path) const;
		static Status save(const BoundingBoxSet& set, const std::string& path) { return set.save(path); }
		/// The first set of the native data file; nothing (with an error logged) when there is none.
		static std::optional<BoundingBoxSet> load(const std::string& path);

		bool operator==(const BoundingBoxSet& other) const { return isApprox(other); }
		bool operator!=(const BoundingBoxSet& other) const { return !isApprox(other); }

		Boxes boxes;

	private:
		friend class ExchangingSet<BoundingBoxSet>;
		static auto& content(BoundingBoxSet& set) { return set.boxes; }
	};
} // namespace Quorvane::ML
