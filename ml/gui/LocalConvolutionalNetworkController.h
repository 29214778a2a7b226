#pragma once

#include "host/gui/DefaultAlgorithmController.h"

#include <memory>

class QPushButton;

namespace Quorvane
{
	class GlObject;
	class GlPoint;
	class InteractiveCroppingBox;
	class PointBasedAnnotationManipulator;
} // namespace Quorvane

namespace Quorvane::ML
{
	class LocalConvolutionalNetworkAlgorithm;

	/// The panel of the local convolutional network: the host's parameter panel with "Select Center", which
	/// shows a point to place in a view (a 2-D view for a single-slice image, every view otherwise) whose
	/// placement becomes the crop's centre, and "Select ROI", which shows a cropping box over the input whose
	/// centre and extent follow every change of the box. Nothing waits for the user: the placement arrives by
	/// signal, a cancel or a new selection drops the point, and closing the panel meanwhile leaves nothing behind.
	class LocalConvolutionalNetworkController : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit LocalConvolutionalNetworkController(Algorithm* algorithm);
		~LocalConvolutionalNetworkController() override;

		/// The host panel, then the two buttons.
		void init() override;

		/// Writes the box's centre and extent into the algorithm's "Center" and "ROI".
		void onBoxUpdated();
		/// Takes the point and the box out of the views (they stay until the next selection).
		void removeAnnotations();

		bool isTwoDimensional() const { return m_twoDimensional; }
		GlPoint* centerPoint() const { return m_point.get(); }
		PointBasedAnnotationManipulator* centerManipulator() const { return m_manipulator.get(); }
		InteractiveCroppingBox* croppingBox() const { return m_box.get(); }
		QPushButton* selectCenterButton() const { return m_selectCenter; }
		QPushButton* selectRoiButton() const { return m_selectRoi; }

	public slots:
		void onSelectCenter();
		void onSelectROI();

	private:
		void onCenterPlaced(const Eigen::Vector3d& world);
		/// Shows the object in the first slice view, or in every view of the application's display.
		void show(GlObject& object, bool firstSliceViewOnly);

		LocalConvolutionalNetworkAlgorithm* m_algorithm;
		bool m_twoDimensional = false;
		QPushButton* m_selectCenter = nullptr;
		QPushButton* m_selectRoi = nullptr;
		std::unique_ptr<GlPoint> m_point;
		std::unique_ptr<PointBasedAnnotationManipulator> m_manipulator;
		std::unique_ptr<InteractiveCroppingBox> m_box;
	};
} // namespace Quorvane::ML
