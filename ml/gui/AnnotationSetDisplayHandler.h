#pragma once

#include "host/core/Log.h"
#include "host/core/Signal.h"
#include "host/gui/DataDisplayHandler.h"
#include "host/gui/GlView.h"
#include "host/gui/View.h"
#include "host/imaging/Data.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace Quorvane::ML
{
	/// What the keypoint- and box-set handlers share: one display info (the set's GL objects, one group per frame)
	/// per shown set, kept until the set is deleted; a view draws the group of the set's focused frame.
	///
	/// Set is the data class; Info is built from a `const Set*` and offers `views`, updateViews, addToViews and
	/// removeFromViews. Derived classes decide where a set can be shown (canBeShownInView).
	///
	/// Each show connects an update of that view to the set's selection-change signal. The connection ends when
	/// the set is hidden in the view or the view is deleted, so no update ever reaches a view that no longer
	/// shows the set; updates only touch views in the info's `views`, i.e. views where the set can be shown.
	template <typename Set, typename Info> class AnnotationSetDisplayHandler : public DataDisplayHandler, public SignalReceiver
	{
	public:
		~AnnotationSetDisplayHandler() override
		{
			// The GL objects go with the infos; their own destructors take them out of the views.
			disconnectAll();
		}

		bool handlesType(const Data* data) const override { return dynamic_cast<const Set*>(data) != nullptr; }

		void show(Data* data, GUI::View& view) override
		{
			auto* set = dynamic_cast<Set*>(data);
			if (!set)
				return;
			GlView* gl = &view.glView();
			auto it = displayInfos.find(set);
			if (it == displayInfos.end())
			{
				it = displayInfos.emplace(set, std::make_unique<Info>(set)).first;
				m_sources[set] = Source{set, static_cast<const Data*>(set), {}};
				set->signalDeleted.connect([this](const Data* deleted) { onKeypointsDeleted(deleted); }, this);
			}
			Source& source = m_sources[set];
			if (!source.updates.count(gl))
				source.updates[gl] = set->signalSelectionChanged.connect([this, set, gl] { updateView(set, gl); }, this);
			if (!it->second->views.count(gl) && canBeShownInView(data, view))
				it->second->views.insert(gl);
			// Runs the updates at once, so the focused frame appears.
			set->signalSelectionChanged.emitSignal();
		}

		void hide(Data* data, GUI::View& view) override
		{
			const auto* set = dynamic_cast<const Set*>(data);
			auto it = set ? displayInfos.find(set) : displayInfos.end();
			if (it == displayInfos.end())
				return;
			GlView* gl = &view.glView();
			it->second->removeFromViews({gl});
			it->second->views.erase(gl);
			endUpdates(it->first, gl);
		}

		void onViewDeleted(GUI::View& view) override
		{
			GlView* gl = &view.glView();
			for (auto& [set, info] : displayInfos)
			{
				info->views.erase(gl);
				endUpdates(set, gl);
			}
		}

		/// The set is being destroyed: its objects leave every view and its info is dropped.
		void onKeypointsDeleted(const Data* data)
		{
			for (auto it = m_sources.begin(); it != m_sources.end(); ++it)
			{
				if (it->second.data != data)
					continue;
				// Only the pointer is compared: the set is already half destroyed. Its signals end its connections.
				const Set* set = it->first;
				m_sources.erase(it);
				auto info = displayInfos.find(set);
				if (info != displayInfos.end())
				{
					info->second->removeFromViews(info->second->views);
					displayInfos.erase(info);
				}
				return;
			}
		}

		/// The display info of a shown set, or null.
		const Info* displayInfo(const Set* set) const
		{
			auto it = displayInfos.find(set);
			return it == displayInfos.end() ? nullptr : it->second.get();
		}

	protected:
		std::unordered_map<const Set*, std::unique_ptr<Info>> displayInfos;

	private:
		struct Source
		{
			Set* set = nullptr;
			const Data* data = nullptr;     ///< the set as host data, taken while it was whole
			std::map<GlView*, int> updates; ///< selection-change connection per view that shows the set
		};

		void updateView(const Set* set, GlView* gl)
		{
			auto it = displayInfos.find(set);
			if (it == displayInfos.end())
			{
				QV_LOG_ERROR("", "Update, no display info");
				return;
			}
			if (!it->second->views.count(gl))
				return;
			it->second->updateViews({gl}, set->selection().focus());
		}

		void endUpdates(const Set* set, GlView* gl)
		{
			auto source = m_sources.find(set);
			if (source == m_sources.end())
				return;
			auto update = source->second.updates.find(gl);
			if (update == source->second.updates.end())
				return;
			source->second.set->signalSelectionChanged.disconnect(update->second);
			source->second.updates.erase(update);
		}

		std::unordered_map<const Set*, Source> m_sources;
	};
} // namespace Quorvane::ML
