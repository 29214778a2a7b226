/*
 * Builds the fixed widget tree of the panel and keeps a pointer to each part that the controller
 * fills or connects later. setupUi must run before a member is used, as they are all null until
 * then. Qt's parent links own the widgets, so this class deletes nothing and its pointers are
 * valid only while the form lives.
 */
#pragma once

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <QComboBox>

namespace Quorvane::ML
{
	/// The form of the operations-sequence panel: three tabs ("From Sequence", "From File", "From Text") above a
	/// "Compute" button.
	class Ui_OperationsSequence
	{
	public:
		// Holds the tab widget at index 0 and the button at 1. The controller inserts its input
		// editor at 1, so adding items here shifts that place.
		QVBoxLayout* verticalLayout = nullptr;
		QTabWidget* tabWidget = nullptr;
		// The page names do not follow the tab order: tab_3 is index 0, tab is 1 and tab_2 is 2.
		QWidget* tab_3 = nullptr;
		QVBoxLayout* verticalLayout_4 = nullptr;
		QComboBox* operationComboBox = nullptr;
		// Left empty here; the controller gives it a layout and the parameter editor.
		QWidget* operationConfigWidget = nullptr;
		QTableWidget* opTableWidget = nullptr;
		QHBoxLayout* horizontalLayout = nullptr;
		QPushButton* insertOpBeforeButton = nullptr;
		QPushButton* insertOpAfterButton = nullptr;
		QWidget* tab = nullptr;
		QVBoxLayout* verticalLayout_2 = nullptr;
		QWidget* tab_2 = nullptr;
		QVBoxLayout* verticalLayout_3 = nullptr;
		QPlainTextEdit* plainTextEdit = nullptr;
		QPushButton* pushButton = nullptr;

		void setupUi(QWidget* form)
		{
			if (form->objectName().isEmpty())
				form->setObjectName("OperationsSequence");
			form->resize(644, 395);
			verticalLayout = new QVBoxLayout(form);
			verticalLayout->setObjectName("verticalLayout");
			tabWidget = new QTabWidget(form);
			tabWidget->setObjectName("tabWidget");

			tab_3 = new QWidget();
			tab_3->setObjectName("tab_3");
			verticalLayout_4 = new QVBoxLayout(tab_3);
			verticalLayout_4->setObjectName("verticalLayout_4");
			operationComboBox = new QComboBox(tab_3);
			operationComboBox->setObjectName("operationComboBox");
			verticalLayout_4->addWidget(operationComboBox);
			operationConfigWidget = new QWidget(tab_3);
			operationConfigWidget->setObjectName("operationConfigWidget");
			verticalLayout_4->addWidget(operationConfigWidget);
			opTableWidget = new QTableWidget(tab_3);
			opTableWidget->setObjectName("opTableWidget");
			verticalLayout_4->addWidget(opTableWidget);
			horizontalLayout = new QHBoxLayout();
			horizontalLayout->setObjectName("horizontalLayout");
			insertOpBeforeButton = new QPushButton(tab_3);
			insertOpBeforeButton->setObjectName("insertOpBeforeButton");
			horizontalLayout->addWidget(insertOpBeforeButton);
			insertOpAfterButton = new QPushButton(tab_3);
			insertOpAfterButton->setObjectName("insertOpAfterButton");
			horizontalLayout->addWidget(insertOpAfterButton);
			verticalLayout_4->addLayout(horizontalLayout);
			// The order of the addTab calls fixes the indexes, which must match the controller's
			// Tab values 0, 1 and 2 and are also stored as "tabIndex". The titles stay empty until
			// retranslateUi.
			tabWidget->addTab(tab_3, QString());

			tab = new QWidget();
			tab->setObjectName("tab");
			// This page gets no widgets here; the controller adds the file editor to its layout.
			verticalLayout_2 = new QVBoxLayout(tab);
			verticalLayout_2->setObjectName("verticalLayout_2");
			tabWidget->addTab(tab, QString());

			tab_2 = new QWidget();
			tab_2->setObjectName("tab_2");
			verticalLayout_3 = new QVBoxLayout(tab_2);
			verticalLayout_3->setObjectName("verticalLayout_3");
			plainTextEdit = new QPlainTextEdit(tab_2);
			plainTextEdit->setObjectName("plainTextEdit");
			verticalLayout_3->addWidget(plainTextEdit);
			tabWidget->addTab(tab_2, QString());

			verticalLayout->addWidget(tabWidget);
			pushButton = new QPushButton(form);
			pushButton->setObjectName("pushButton");
			verticalLayout->addWidget(pushButton);

			// Comes after all widgets are made, since it writes to the buttons and finds each page
			// with indexOf.
			retranslateUi(form);
			tabWidget->setCurrentIndex(0);
			// Matches slots by names such as on_pushButton_clicked, so the object names have to be
			// set by now.
			QMetaObject::connectSlotsByName(form);
		}

		// Can be called again after a language change, as it sets only texts.
		void retranslateUi(QWidget* form)
		{
			form->setWindowTitle(QCoreApplication::translate("OperationsSequence", "Form"));
			insertOpBeforeButton->setText(QCoreApplication::translate("OperationsSequence", "Insert Operation Before"));
			insertOpAfterButton->setText(QCoreApplication::translate("OperationsSequence", "Insert Operation After"));
			tabWidget->setTabText(tabWidget->indexOf(tab_3), QCoreApplication::translate("OperationsSequence", "From Sequence"));
			tabWidget->setTabText(tabWidget->indexOf(tab), QCoreApplication::translate("OperationsSequence", "From File"));
			tabWidget->setTabText(tabWidget->indexOf(tab_2), QCoreApplication::translate("OperationsSequence", "From Text"));
			pushButton->setText(QCoreApplication::translate("OperationsSequence", "Compute"));
		}
	};
} // namespace Quorvane::ML
