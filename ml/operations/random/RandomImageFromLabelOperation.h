#pragma once

#include "ml/Operation.h"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImage;
	namespace ImageMath
	{
		class Noise;
	}
} // namespace Quorvane

namespace Quorvane::ML
{
	/// Synthesises an image from a label map (registered as "RandomImageFromLabel"): every frame of an unsigned
	/// 8- or 16-bit label map becomes a float frame of its geometry in which each element of label value k holds
	/// noise · d_k + m_k, standard normal noise (one field per frame, seeded from the operation's generator) scaled
	/// by a deviation d_k and shifted by a mean m_k drawn for that value from "standard_dev_range" and
	/// "mean_range". Label values are intensities (stored / scale − shift), taken in ascending order; 0 is a
	/// value like any other. The image goes to "output_field", as an image (no label modality, no target tag);
	/// the label field keeps a copy of the label map.
	///
	/// Draws: one frame seed per frame from the operation's generator; the means and deviations of a frame from
	/// a copy of the generator after that seed, value by value, so a frame's statistics do not move the
	/// generator. On the CPU one pass gives every element its own value's synthesis; on the GPU each value's pass
	/// evaluates the noise only where that value lies.
	class RandomImageFromLabelOperation : public Operation
	{
	public:
		RandomImageFromLabelOperation(const Eigen::Vector2d& meanRange = Eigen::Vector2d(-1.0, 1.0),
		                              const Eigen::Vector2d& standardDevRange = Eigen::Vector2d(0.0, 1.0),
		                              const std::string& outputField = "ImageFromLabel");

		/// The base's configuration, then: a non-empty output field, finite ranges (put in order) and no negative
		/// deviation; false after logging why.
		bool configure(const Properties& properties) override;
		using Operation::process;
		/// Finds the label field (the one "apply_to" names, else the item's only image field), replaces it by the
		/// synthetic image under "output_field" and puts a copy of the label map back.
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }
		/// The synthetic frames for a label set, as a new set with the label set's attributes.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> labels) const override;

		/// The synthesis of one label value: noise · deviation + mean is added to the elements of every frame of
		/// `out` (any pixel type; stores round and saturate) whose label intensity is `value`. `label` has the
		/// frames' extents and channels; the noise is the frame's, evaluated only where the value lies.
		static void addLabelNoise(SharedImageSet& out, const SharedImage& label, double value, const ImageMath::Noise& noise,
		                          float deviation, float mean);

		OperationParameter<Eigen::Vector2d> p_meanRange{"mean_range", Eigen::Vector2d(-1.0, 1.0), this, ParamRequired::Yes};
		OperationParameter<Eigen::Vector2d> p_standardDevRange{"standard_dev_range", Eigen::Vector2d(0.0, 1.0), this, ParamRequired::Yes};
		OperationParameter<std::string> p_outputField{"output_field", "ImageFromLabel", this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
